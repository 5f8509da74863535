#include "web/params.hpp"

#include <limits>

#include "common/timefmt.hpp"
#include "web/page_format.hpp"

namespace vorlane {

namespace {

constexpr std::int64_t kDefaultDays = 7;
constexpr std::int64_t kSecondsPerDay = 86400;
using TimePoint = std::chrono::system_clock::time_point;

}  // namespace

Days parseDays(std::string_view s) {
    Days d;
    d.allTime = s == "0";
    if (d.allTime) {
        d.count = 0;
        return d;
    }
    if (s.empty()) return d;
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    if (i == s.size()) return d;
    // Accumulated as a negative number so the full signed range parses.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return d;
        int digit = c - '0';
        if (v < lowest / 10 || v * 10 < lowest + digit) return d;
        v = v * 10 - digit;
    }
    if (negative) {
        if (v == 0) d.count = 0;
        return d;
    }
    if (v == lowest) return d;  // one past the largest positive value
    d.count = -v;
    return d;
}

std::optional<std::chrono::seconds> Days::span() const {
    if (allTime) return std::nullopt;
    // A count whose span would not fit in 64 bits reaches before year 0
    // anyway; the clock helper clamps there, so the window covers all
    // history and never wraps into the future.
    constexpr std::int64_t maxDays = std::numeric_limits<std::int64_t>::max() / kSecondsPerDay;
    return std::chrono::seconds(count > maxDays ? std::numeric_limits<std::int64_t>::max() : count * kSecondsPerDay);
}

Params readParams(const Request& req) {
    Params p;
    p.days = parseDays(req.queryValue("days"));
    p.region = req.queryValue("region");
    p.address = req.queryValue("address");
    p.fragment = isHTMX(req);
    return p;
}

std::string paramsKey(const Params& p) {
    std::string key = p.days.allTime ? std::string("all") : std::to_string(p.days.count);
    key.append(p.fragment ? "\nhx\n" : "\n\n").append(p.region).append("\n").append(p.address);
    return key;
}

SeriesWindow seriesWindow(std::string_view region, const Days& days, TimePoint now) {
    SeriesWindow w;
    w.region = std::string(region);
    if (auto span = days.span()) w.since = utcMinus(now, *span);
    return w;
}

}  // namespace vorlane
