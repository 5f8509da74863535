#pragma once
// The statistics chart's data: a series as long as years of five-minute
// aggregates cannot be drawn point by point (a screen shows a few thousand
// at most), so a long period is summarised into equal spans of time.
#include <cstddef>
#include <span>
#include <vector>

#include "domain/snapshot.hpp"

namespace vorlane {

// Most records the chart gets for one period.
inline constexpr std::size_t kChartRecords = 2000;

// `rows` (oldest first) when it holds at most `limit` records; otherwise at
// most `limit` records, one per non-empty span of `limit` equal spans of
// time from the first aggregate to the last. A record holds the mean of its
// span's averages, the lowest minimum and the highest maximum (prices of 0
// or less are missing values and take no part; a span without any gives 0),
// and the time texts and station count of the span's last aggregate. A row
// whose time does not read goes with the row before it, and a row never
// lands in an earlier span than the one before it, so order is kept.
std::vector<Snapshot> summariseSeries(std::span<const Snapshot> rows, std::size_t limit);

}  // namespace vorlane
