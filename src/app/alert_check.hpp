#pragma once
// After a recording: every alert's rule against the generation just
// recorded, the phases that changed and the messages to send stored in one
// transaction, so a restart neither forgets a phase nor decides a message
// twice.
#include <cstddef>

#include "common/result.hpp"
#include "domain/station.hpp"
#include "store/db.hpp"

namespace vorlane {

struct AlertCheckFigures {
    std::size_t alerts = 0;   // checked
    std::size_t changed = 0;  // phases written
    std::size_t fired = 0;    // messages decided
};

Result<AlertCheckFigures> checkAlerts(Db& db, const StationsResponse& generation);

}  // namespace vorlane
