#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ingest/snapshot.hpp"
#include "store/db.hpp"

// The day count of a "days" text: empty, malformed or negative gives 7.
// (Also what marks the active period button on the statistics page.)
std::int64_t parseDays(std::string_view daysStr);

// Fleet series (empty region) or one region's series, oldest first.
// Only the exact text "0" means all history.
Result<std::vector<Snapshot>> querySnapshots(Db& db, std::string_view region, std::string_view daysStr);
// The same series with its JSON, shared with later calls while the table
// and the window's rows stay the same.
struct SnapshotSeries;
Result<std::shared_ptr<const SnapshotSeries>> querySeries(Db& db, std::string_view region, std::string_view daysStr);

// Every recorded region, ascending by bytes.
Result<std::vector<std::string>> queryRegions(Db& db);
