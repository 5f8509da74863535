#pragma once
// A tiny HTTP/1.1 server for tests that stands in for the upstream feed.
//
// It listens on 127.0.0.1 with a port of the system's choice, answers every
// request with a configurable FeedReply (one per exact target, plus a default)
// and records each request for assertions. Each connection is served on a
// thread of its own and closed after one answer ("Connection: close").
//
//   FeedServer server;
//   server.setReply(FeedReply::ok(gzipString(json)));
//   auto r = fetchAndParse(server.url());
//   EXPECT_EQ(server.requests().at(0).header("User-Agent"), "vorlane-quebec-map/1.0");
//
// Redirects: setReply("/old", FeedReply::redirect(server.url("/new"))) sends
// "/old" on to "/new"; a reply that redirects to its own target loops.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_listener.hpp"

namespace vorlane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FeedReply {
    int status = 200;
    // Sent as given. "Content-Length" (the full body size) and
    // "Connection: close" are added unless given here.
    HeaderList headers;
    std::string body;

    // Faults.
    bool stall = false;                     // read the request, never answer (held until the server stops)
    std::chrono::milliseconds delay{0};     // wait this long before answering
    std::optional<std::size_t> truncateAt;  // send only this many body bytes, then...
    bool hangAfterTruncate = false;         // ...hold the connection open instead of closing it
    std::size_t chunkSize = 0;              // > 0: write the body in pieces of this size, a moment apart

    // 200 with the body; "Content-Type: application/gzip" unless other headers are given.
    static FeedReply ok(std::string body, HeaderList headers = {});
    static FeedReply withStatus(int status, std::string body = {});
    static FeedReply redirect(std::string location, int status = 302);
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    HeaderList headers;  // in order, names as sent
    // The first header of that name (letter case ignored).
    std::optional<std::string> header(std::string_view name) const;
    // How many headers of that name were sent.
    std::size_t headerCount(std::string_view name) const;
};

class FeedServer {
public:
    // Starts listening at once; throws std::runtime_error when it cannot.
    FeedServer();
    // Stops: stalled connections are closed, every thread is joined.
    ~FeedServer();
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    unsigned short port() const { return listener_.port(); }
    // "http://127.0.0.1:<port>" followed by the target.
    std::string url(std::string_view target = "/stations.geojson.gz") const;

    // The answer for every target that has none of its own (initially 404).
    void setReply(FeedReply reply);
    // The answer for one exact target.
    void setReply(const std::string& target, FeedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // True once at least n requests have been read, false after the time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    void serve(int fd);
    bool stopping() const;
    // Sleeps up to d; returns early (false) when the server stops.
    bool pause(std::chrono::milliseconds d);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stop_ = false;
    FeedReply defaultReply_;
    std::map<std::string, FeedReply> replies_;
    std::vector<RecordedRequest> requests_;
    LoopbackListener listener_{"feed server"};
};

}  // namespace vorlane
