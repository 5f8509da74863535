#pragma once
// One POST of a push message to a push service (RFC 8030) over libcurl:
// to the address checked beforehand, no redirect followed, no proxy, one
// overall time-out. What the service answered, for the sender to judge.
#include <chrono>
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
    std::chrono::milliseconds timeout{10000};
};

struct PushAnswer {
    long status = 0;  // 0: no answer (see error)
    bool timedOut = false;
    std::optional<std::chrono::seconds> retryAfter;
    std::string error;
};

PushAnswer postPush(const PushPost& post);

}  // namespace vorlane
