#pragma once
// What an end-to-end test of the real executable needs around it: a local
// feed server, a temporary directory for the database, a free port, and
// waiting for an answer.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "support/feed_server.hpp"
#include "support/raw_client.hpp"

namespace vorlane {

struct ServiceEnv {
    ServiceEnv();
    ~ServiceEnv();  // removes the directory
    ServiceEnv(const ServiceEnv&) = delete;
    ServiceEnv& operator=(const ServiceEnv&) = delete;

    // PORT, VORLANE_DB (dbPath) and the feed server's URL.
    std::map<std::string, std::string> vars() const;

    FeedServer feed;
    std::string dir;
    std::string dbPath;
    unsigned short port;
};

// Asks for the target until it answers with the status (a GET on a fresh
// connection each time); nothing when the time runs out first.
std::optional<RawResponse> waitForStatus(unsigned short port, const std::string& target, unsigned status,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The same until the body holds the text.
std::optional<RawResponse> waitForBody(unsigned short port, const std::string& target, const std::string& text,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Now, minus some seconds, as RFC 3339 UTC text.
std::string utcSecondsAgo(long seconds);

}  // namespace vorlane
