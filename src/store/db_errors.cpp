/*
 * Keeps one lock-free counter per database step, which any thread may raise or read.
 */
#include "store/db_errors.hpp"

#include <atomic>
#include <iterator>

namespace vorlane {

namespace {
// Indexed by the enumerator's value, so kDbSteps must list each step: query is 6, the last of 7
// slots. Relaxed order suffices, as no other data depends on a count.
std::atomic<std::uint64_t> counts[std::size(kDbSteps)];
}

void countDbError(DbStep step) { counts[static_cast<int>(step)].fetch_add(1, std::memory_order_relaxed); }

std::uint64_t dbErrorCount(DbStep step) { return counts[static_cast<int>(step)].load(std::memory_order_relaxed); }

std::string_view dbStepName(DbStep step) {
    switch (step) {
        case DbStep::begin: return "begin";
        case DbStep::insert: return "insert";
        case DbStep::regionInsert: return "region_insert";
        case DbStep::stationInsert: return "station_insert";
        case DbStep::commit: return "commit";
        case DbStep::prune: return "prune";
        case DbStep::query: return "query";
    }
    return "unknown";
}

}  // namespace vorlane
