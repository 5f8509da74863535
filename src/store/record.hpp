#pragma once
#include "ingest/station.hpp"
#include "store/db.hpp"

// Writes one generation: fleet row, region rows, station rows (all
// INSERT OR IGNORE, in one transaction), then prunes station prices older
// than 48 hours. Failures are logged and the rest goes on.
void recordFetch(Db& db, const StationsResponse& response);
