#pragma once
// The schema as one list of steps, applied in order at start, each once and
// in a transaction of its own, each recorded in schema_steps when it
// commits. A file half-way through a step is rolled back by SQLite's journal
// and the step applied again; a file whose recorded step is newer than this
// version knows is refused before anything is written to it.
#include <sqlite3.h>

#include "common/result.hpp"

namespace vorlane {

// The last step this version knows.
int latestSchemaStep();

// The newest step recorded in the file: 0 when it records none (a new file,
// or one made before steps were recorded).
Result<int> recordedSchemaStep(sqlite3* conn);

// Brings the file up to date. Fails on a file from a newer version, and with
// the failing step's message when a step cannot be applied.
Status applySchemaSteps(sqlite3* conn);

}  // namespace vorlane
