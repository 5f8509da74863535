#pragma once
// A history database at the live feed's scale, for the benchmarks: every
// station recorded every few minutes over the last 48 hours.
#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "domain/station.hpp"

namespace vorlane {

struct SeedShape {
    int stations = 2400;
    int generations = 576;  // 48 hours of 5-minute polls
    std::chrono::seconds step{300};
    int regions = 17;
};

// A synthetic feed generation: the same addresses and regions every time,
// prices moving a little with `generation`.
StationsResponse syntheticFeed(const SeedShape& shape, int generation, std::string generatedAt);

// Creates the schema at path and records shape.generations generations
// ending at `lastUnixSeconds` (UTC stamps, as the feed writes them), oldest
// first, all in one transaction: what a long-running service would have
// accumulated, and 400 days of day rows per station.
Status seedHistory(const std::string& path, const SeedShape& shape, std::int64_t lastUnixSeconds);

}  // namespace vorlane
