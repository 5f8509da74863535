#pragma once
// The aggregate series and the region list, read as rows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/snapshot.hpp"
#include "store/db.hpp"

namespace vorlane {

// The fleet's aggregates (empty region) or one region's, from `since` on
// (RFC 3339 UTC text; none: all history).
struct SeriesWindow {
    std::string region;
    std::optional<std::string> since;
};

// Hands every row of the window to `row`, oldest first (a region's rows
// have an empty FetchedAt).
Status forEachSnapshot(Db& db, const SeriesWindow& window, const std::function<void(Snapshot&&)>& row);
Result<std::vector<Snapshot>> readSeries(Db& db, const SeriesWindow& window);

// One page of a window's series, for an answer written piece by piece:
// the rows after `after` (a generation stamp; empty: from the window's
// start), at most `limit`, oldest first. Each page is a read of its own, so
// a slow reader holds no lock between pages and recordings go on meanwhile.
Result<std::vector<Snapshot>> querySeriesPage(Db& db, const SeriesWindow& window, const std::string& after,
                                              std::size_t limit);

// How many generations the window covers (fleet rows from its start on),
// counting no further than `atMost`: a bound of the rows of any series over
// that window, the fleet's or a region's (one row per generation each),
// read on the index alone.
Result<std::size_t> countGenerations(Db& db, const SeriesWindow& window, std::size_t atMost);

// Every recorded region, ascending by bytes (a scan of every region row:
// the poll reads it once and then adds what each recording brings).
Result<std::vector<std::string>> queryRegions(Db& db);

}  // namespace vorlane
