#pragma once
// The parameters the service's routes read from a request, parsed once and
// normalised: two requests with the same parameters get the same key.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "store/history.hpp"

namespace vorlane {

// A "days" text: only the exact text "0" means all history; empty,
// malformed or negative gives 7.
struct Days {
    bool allTime = false;
    std::int64_t count = 7;  // 0 for all history (and for a window of 0 days)
    // The window's length; none for all history.
    std::optional<std::chrono::seconds> span() const;
};
Days parseDays(std::string_view text);

struct Params {
    Days days;
    std::string region;     // decoded; empty when absent
    std::string address;    // decoded; empty when absent
    bool fragment = false;  // HX-Request: the page's content only
};
Params readParams(const Request& req);

// The parameters as one text, the answer cache's key with the route.
std::string paramsKey(const Params& p);

// The aggregates a series answer shows at `now`.
SeriesWindow seriesWindow(std::string_view region, const Days& days, std::chrono::system_clock::time_point now);

}  // namespace vorlane
