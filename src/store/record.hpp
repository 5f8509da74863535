#pragma once
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/station.hpp"
#include "store/db.hpp"

namespace vorlane {

// What a recording did, for whoever keeps answers made from the rows.
struct RecordedWrite {
    enum class Outcome {
        none,       // nothing committed (a failure rolled it back, or it never began)
        unchanged,  // committed, and no row went in or out (a repeat of a stored generation)
        changed,    // committed rows of generatedAt, and pruned before cutoff unless it is empty
        unknown,    // the commit failed in a way that leaves its effect unclear
    };
    Outcome outcome = Outcome::none;
    std::string generatedAt;
    std::string cutoff;                // empty unless the prune ran
    std::vector<std::string> regions;  // regions whose row went in
    // A row that fails is skipped and the rest goes on; this tells it all at
    // once: "2281 station rows not stored: <first error>", "begin: …",
    // "commit: …", "station row not stored, transaction rolled back: …".
    Status status;
    // Whether every step went well.
    explicit operator bool() const { return bool(status); }
};

// Writes one generation: fleet row, region rows, station rows (all
// INSERT OR IGNORE) with each station's day row, in one transaction; then
// prunes station prices older than 48 hours and day rows older than 400
// days.
RecordedWrite recordFetch(Db& db, const StationsResponse& response);

}  // namespace vorlane
