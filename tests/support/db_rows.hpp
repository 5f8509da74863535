#pragma once
// Reading a table behind the store's back, for assertions.
#include "store/db.hpp"

namespace vorlane {

// Rows in the table, through a pooled connection (-1 when that fails).
int countRows(Db& db, const char* table);

}  // namespace vorlane
