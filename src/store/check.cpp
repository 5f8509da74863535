/*
 * Fills one DbCheck over a single private connection, outside the Db pool, so nothing here creates
 * the file or applies schema steps. The integrity findings come first, then the recorded schema
 * step, then the generation count and newest stamp. Damage that SQLite can describe becomes
 * entries in the result, while a failed open, statement or read ends the check with an error.
 */
#include "store/check.hpp"

#include <memory>

#include "store/schema.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kProblemsShown = 20;

// Closing also ends a transaction still open, so the early returns after BEGIN need no rollback.
struct Closer {
    void operator()(sqlite3* c) const { (void)sqlite3_close_v2(c); }
};

Status integrity(sqlite3* conn, DbCheck& out) {
    auto stmt = prepare(conn, "PRAGMA integrity_check(" + std::to_string(kProblemsShown) + ")");
    if (!stmt) return stmt.error();
    for (;;) {
        auto row = stepRow(stmt->get());
        if (!row) return row.error();
        if (!*row) return {};
        std::string line;
        if (Status st = columnText(stmt->get(), 0, line); !st) return st;
        // A sound file gives the single row "ok"; leaving it out keeps an empty list meaning
        // sound.
        if (line != "ok") out.problems.push_back(std::move(line));
    }
}

Status generations(sqlite3* conn, DbCheck& out) {
    // Selecting from a missing table would fail at prepare; looking it up first leaves such a file
    // at 0 generations instead of an error.
    auto has = prepare(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'snapshots'");
    if (!has) return has.error();
    auto found = stepRow(has->get());
    if (!found) return found.error();
    if (!*found) return {};
    auto stmt = prepare(conn, "SELECT count(*), max(generated_at) FROM snapshots");
    if (!stmt) return stmt.error();
    auto row = stepRow(stmt->get());
    if (!row) return row.error();
    std::int64_t n = 0;
    if (Status st = columnInt64(stmt->get(), 0, n); !st) return st;
    out.generations = n;
    // Over an empty table max() is NULL, so the stamp is read only when rows were counted.
    if (n > 0) {
        std::string newest;
        if (Status st = columnText(stmt->get(), 1, newest); !st) return st;
        out.newestGeneration = std::move(newest);
    }
    return {};
}

}  // namespace

Result<DbCheck> checkDatabase(const std::string& path) {
    sqlite3* c = nullptr;
    // Read only: checking a file never changes it, not even to roll back
    // what an interrupted writer left.
    int rc = sqlite3_open_v2(path.c_str(), &c, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, Closer> conn(c);
    if (rc != SQLITE_OK) return wrapError("check: open " + path, Error{c ? sqlite3_errmsg(c) : sqlite3_errstr(rc)});
    (void)sqlite3_extended_result_codes(c, 1);
    (void)sqlite3_busy_timeout(c, kBusyTimeoutMs);
    // One read transaction: the three answers describe the same moment.
    if (Status st = execSql(c, "BEGIN"); !st) return wrapError("check", st.error());
    DbCheck out;
    out.knownStep = latestSchemaStep();
    if (Status st = integrity(c, out); !st) {
        // BEGIN alone reads nothing, so a leftover journal first shows in the integrity pass.
        if (sqlite3_extended_errcode(c) == SQLITE_READONLY_ROLLBACK)
            return Error{"check: incomplete: a write to it was cut off and its journal is still beside it"};
        return wrapError("check: integrity", st.error());
    }
    auto step = recordedSchemaStep(c);
    if (!step) return wrapError("check: schema step", step.error());
    out.schemaStep = *step;
    if (Status st = generations(c, out); !st) return wrapError("check: generations", st.error());
    (void)execSql(c, "COMMIT");
    return out;
}

}  // namespace vorlane
