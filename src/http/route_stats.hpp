#pragma once
// Requests by route and status class with their durations, and open
// connections: what the session counts for /metrics. Relaxed atomics, so
// counting costs a few nanoseconds per request.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/metrics.hpp"

namespace vorlane {

struct RouteStats {
    std::array<Counter, 5> byClass;  // 1xx .. 5xx
    Histogram seconds{requestSecondsBounds()};

    void note(unsigned status, std::chrono::nanoseconds took) {
        if (status >= 100 && status < 600) byClass[status / 100 - 1].add();
        seconds.observe(took);
    }
};

// Every route's stats, in registration order; filled while the routes are
// registered, only read afterwards.
struct RouteStatsTable {
    std::vector<std::pair<std::string, std::shared_ptr<RouteStats>>> routes;
    // Answers no handler gave: clean-path redirects and refused requests.
    std::shared_ptr<RouteStats> none = std::make_shared<RouteStats>();
};

struct ConnectionStats {
    std::atomic<std::int64_t> open{0};
};

}  // namespace vorlane
