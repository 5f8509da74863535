#pragma once
// Whole reads and encodings that only tests and benchmarks need: the plain
// forms the service's kept and streamed answers are checked against.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "domain/snapshot.hpp"
#include "domain/station.hpp"
#include "domain/station_delta.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
#include "store/record.hpp"

namespace vorlane {

// {"lastUpdated":...,"stations":[...]|null}, no trailing line feed; false
// when a value cannot be written as JSON.
bool encodeStationsResponse(const StationsResponse& r, std::string& out);
// A JSON array of snapshots, or null when empty; false if unencodable.
bool encodeSnapshots(const std::vector<Snapshot>& series, std::string& out);

// Every row of a series, read afresh (fleet for an empty region).
Result<std::vector<Snapshot>> querySnapshots(Db& db, std::string_view region, std::string_view daysStr);

// The 48-hour changes through the kept pairs, copied out.
Result<DeltaMap> buildDeltas(Db& db, DeltaCache& cache);
// The same for any window start.
Result<DeltaMap> buildDeltasSince(Db& db, DeltaCache& cache, const std::string& since);
// The plain form: every row of the window, ordered by address and time.
// Slow at full size; the reference the fast path is checked and measured
// against.
Result<DeltaMap> scanDeltasSince(Db& db, const std::string& since);

// Records the generation and tells the cache what it wrote, as the
// service's poll does.
RecordedWrite recordNoted(Db& db, DeltaCache& cache, const StationsResponse& response);

}  // namespace vorlane
