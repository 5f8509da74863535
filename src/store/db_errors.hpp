#pragma once
// Database errors by step, counted process-wide for /metrics (every one is
// also logged where it happens).
#include <cstdint>
#include <string_view>

namespace vorlane {

enum class DbStep { begin, insert, regionInsert, stationInsert, commit, prune, query };
inline constexpr DbStep kDbSteps[] = {DbStep::begin,  DbStep::insert, DbStep::regionInsert, DbStep::stationInsert,
                                      DbStep::commit, DbStep::prune,  DbStep::query};

void countDbError(DbStep step);
std::uint64_t dbErrorCount(DbStep step);
// "begin", "insert", "region_insert", "station_insert", "commit", "prune", "query".
std::string_view dbStepName(DbStep step);

}  // namespace vorlane
