/*
 * Holds what a test needs to run the service: a temporary directory with the database path, a free
 * port and the environment variables that carry them and the feed's address. The wait helpers poll
 * a running service over HTTP until an answer fits.
 */
#include "support/service_env.hpp"

#include <ctime>
#include <filesystem>
#include <thread>

#include "support/service_process.hpp"

namespace vorlane {

ServiceEnv::ServiceEnv() : dir(makeTempDir()), dbPath(dir + "/vorlane.db"), port(freePort()) {}

ServiceEnv::~ServiceEnv() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
}

std::map<std::string, std::string> ServiceEnv::vars() const {
    return {{"PORT", std::to_string(port)}, {"VORLANE_DB", dbPath}, {"VORLANE_FEED_URL", feed.url()}};
}

namespace {

// Pauses 20 ms between tries. The clock is checked after a try, so even a zero timeout makes one
// request. A refused connection counts as not yet, so callers may begin while the service is still
// starting.
template <class Done>
std::optional<RawResponse> waitFor(unsigned short port, const std::string& target, std::chrono::milliseconds timeout,
                                   Done done) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        auto r = httpRequest(port, "GET", target);
        if (r && done(*r)) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

}  // namespace

std::optional<RawResponse> waitForStatus(unsigned short port, const std::string& target, unsigned status,
                                         std::chrono::milliseconds timeout) {
    return waitFor(port, target, timeout, [status](const RawResponse& r) { return r.status == status; });
}

std::optional<RawResponse> waitForBody(unsigned short port, const std::string& target, const std::string& text,
                                       std::chrono::milliseconds timeout) {
    return waitFor(port, target, timeout,
                   [&text](const RawResponse& r) { return r.body.find(text) != std::string::npos; });
}

// At 00:00:30 UTC, 60 gives 23:59:30Z of the day before.
std::string utcSecondsAgo(long seconds) {
    std::time_t t = std::time(nullptr) - seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace vorlane
