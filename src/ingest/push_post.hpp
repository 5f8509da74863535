#pragma once
// One POST of a push message to a push service (RFC 8030) over libcurl:
// to the address checked beforehand, no redirect followed, no proxy, one
// time-out. What the service answered, for the sender to judge, and
// whether the whole body went out (after which the message may have
// arrived, answer or not).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct PushPost {
    std::string url;
    std::string host;  // the URL's host, for pinning
    unsigned port = 443;
    std::string pinnedAddress;         // connect here; "" leaves the lookup to curl
    bool allowHttp = false;            // only for an operator's allowed prefix
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    // From the start, not counting the time beforeBody takes.
    std::chrono::milliseconds timeout{10000};
    // Called once, connected, just before the first byte of the body
    // leaves; false ends the request with none of the body sent.
    std::function<bool()> beforeBody;
    // Called once the whole body is out, if it gets out.
    std::function<void()> bodyOut;
    // Asked while the request runs: true ends it at once.
    std::function<bool()> cancelled;
};

struct PushAnswer {
    long status = 0;  // 0: no answer (see error)
    bool timedOut = false;
    bool bodyOut = false;  // the whole body was written
    std::optional<std::chrono::seconds> retryAfter;
    std::string error;
};

PushAnswer postPush(const PushPost& post);

}  // namespace vorlane
