/*
 * Counts rows with a direct query on a pooled connection; the table name is pasted into the SQL as
 * given, so it must be valid there.
 */
#include "support/db_rows.hpp"

#include <string>

namespace vorlane {

int countRows(Db& db, const char* table) {
    auto conn = db.acquire();
    if (!conn) return -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn->get(), (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr) !=
        SQLITE_OK)
        return -1;
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
}

}  // namespace vorlane
