#pragma once
// GET /metrics: the service's counters in the Prometheus text format.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/generation.hpp"
#include "http/message.hpp"
#include "http/route_stats.hpp"
#include "web/health.hpp"

namespace vorlane {

struct PollFigures {
    const Counter& ok;
    const Counter& failed;
    const Histogram& pollSeconds;
    const Histogram& recordSeconds;
    PollView last;
};

// Push messages by outcome, and the alerts stored (none when unreadable).
struct PushFigures {
    std::vector<std::pair<std::string_view, std::uint64_t>> messages;
    std::optional<std::int64_t> alerts;
};

struct MetricsInputs {
    PollFigures poll;
    std::shared_ptr<const Generation> live;
    const RouteStatsTable& routes;
    const ConnectionStats& connections;
    std::size_t keptAnswerBytes = 0;
    PushFigures push = {};
};

Response handleMetrics(const MetricsInputs& in);

}  // namespace vorlane
