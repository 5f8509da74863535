#include "store/schema.hpp"

#include <chrono>
#include <string>

#include "common/timefmt.hpp"
#include "store/aggregate_sql.hpp"
#include "store/alert_schema.hpp"
#include "store/sqlite_stmt.hpp"
#include "store/station_daily.hpp"

namespace vorlane {

namespace {

// The price history as the first version made it.
Status historyTables(sqlite3* conn) {
    const std::string aggregates = aggregateColumnDefinitions(1);
    const struct {
        std::string sql;
        const char* message;
    } statements[] = {
        {"CREATE TABLE IF NOT EXISTS snapshots (generated_at TEXT PRIMARY KEY, fetched_at TEXT NOT NULL, " +
             aggregates + ")",
         "create table"},
        {"CREATE TABLE IF NOT EXISTS region_snapshots (generated_at TEXT NOT NULL, region TEXT NOT NULL, " +
             aggregates + ", PRIMARY KEY (generated_at, region))",
         "create region_snapshots table"},
        {"CREATE TABLE IF NOT EXISTS station_prices ("
         "address TEXT NOT NULL, "
         "generated_at TEXT NOT NULL, "
         "regular REAL, "
         "super REAL, "
         "diesel REAL, "
         "PRIMARY KEY (address, generated_at))",
         "create station_prices table"},
        {"CREATE INDEX IF NOT EXISTS idx_station_prices_generated_at ON station_prices (generated_at)",
         "create station_prices index"},
    };
    for (const auto& s : statements)
        if (Status st = execSql(conn, s.sql); !st) return wrapError(s.message, st.error());
    return {};
}

struct Step {
    int number;
    const char* name;
    Status (*apply)(sqlite3*);
};

// Append only: a step, once released, is never changed or renumbered. Every
// statement copes with a file that already holds its objects, since files
// made before steps were recorded hold some of them.
const Step kSteps[] = {
    {1, "history tables", historyTables},
    {2, "station_daily", fillStationDaily},
    {3, "alert tables", createAlertTables},
    {4, "message states", addMessageStates},
};

constexpr const char* kCreateSteps =
    "CREATE TABLE IF NOT EXISTS schema_steps (step INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "applied_at TEXT NOT NULL)";

Status record(sqlite3* conn, const Step& step) {
    auto stmt = prepare(conn, "INSERT INTO schema_steps (step, name, applied_at) VALUES (?, ?, ?)");
    if (!stmt) return stmt.error();
    Status st = bindInt64(stmt->get(), 1, step.number);
    if (st) st = bindText(stmt->get(), 2, step.name);
    if (st) st = bindText(stmt->get(), 3, formatUtc(std::chrono::system_clock::now()));
    if (!st) return st;
    if (sqlite3_step(stmt->get()) != SQLITE_DONE) return sqliteError(conn);
    return {};
}

// Taken at once, so two starts on one file cannot both apply a step; the
// other waits, then finds it recorded.
Status applyOne(sqlite3* conn, const Step& step) {
    if (Status st = execSql(conn, "BEGIN IMMEDIATE"); !st) return st;
    TxnGuard txn(conn);
    auto now = recordedSchemaStep(conn);
    if (!now) return now.error();
    if (*now >= step.number) return {};
    if (Status st = execSql(conn, kCreateSteps); !st) return st;
    if (Status st = step.apply(conn); !st) return st;
    if (Status st = record(conn, step); !st) return st;
    return txn.commit();
}

}  // namespace

int latestSchemaStep() { return std::end(kSteps)[-1].number; }

Result<int> recordedSchemaStep(sqlite3* conn) {
    auto has = prepare(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_steps'");
    if (!has) return has.error();
    auto found = stepRow(has->get());
    if (!found) return found.error();
    if (!*found) return 0;
    auto max = prepare(conn, "SELECT ifnull(max(step), 0) FROM schema_steps");
    if (!max) return max.error();
    auto row = stepRow(max->get());
    if (!row) return row.error();
    std::int64_t n = 0;
    if (Status st = columnInt64(max->get(), 0, n); !st) return st.error();
    return static_cast<int>(n);
}

Status applySchemaSteps(sqlite3* conn) {
    // The first read is also what opens the file: a path that cannot be
    // opened fails under the message start-up has always given for it.
    auto recorded = recordedSchemaStep(conn);
    if (!recorded) return wrapError("create table", recorded.error());
    if (*recorded > latestSchemaStep())
        return Error{"schema: the file is at step " + std::to_string(*recorded) + ", newer than this version's " +
                     std::to_string(latestSchemaStep()) + ": left as it is"};
    for (const Step& step : kSteps) {
        if (step.number <= *recorded) continue;
        if (Status st = applyOne(conn, step); !st)
            return wrapError("schema step " + std::to_string(step.number) + " (" + step.name + ")", st.error());
    }
    return {};
}

}  // namespace vorlane
