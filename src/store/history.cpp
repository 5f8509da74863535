/*
 * Reads the aggregate series, the fleet's or one region's, and the region list from SQLite. The
 * series reads share one builder for the SQL and one loop over the rows, so the columns named in
 * the text and those read back must stay in step. Each query takes its connection from the Db,
 * binds in placeholder order and steps until the rows end; the first error is returned in place of
 * a result. Rows can be streamed to a callback, collected whole, or fetched a page at a time.
 */
#include "store/history.hpp"

#include <algorithm>
#include <cstdint>

#include "store/aggregate_sql.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

// A series query: the fleet's rows carry their fetch time, a region's do
// not; `where` and `tail` follow the table's name.
std::string seriesSql(bool fleet, std::string_view where, std::string_view tail = "") {
    // The fragments go into the text as they are, so pass fixed SQL here and bind the values. The
    // order of the columns is the one readSnapshot counts through.
    std::string sql = fleet ? "SELECT generated_at, fetched_at, " : "SELECT generated_at, ";
    sql.append(aggregateColumnList()).append(fleet ? " FROM snapshots" : " FROM region_snapshots");
    if (!where.empty()) sql.append(" WHERE ").append(where);
    return sql.append(" ORDER BY generated_at ASC").append(tail);
}

// Reads by position: the aggregates start at column 2 for the fleet and at column 1 for a region,
// whose FetchedAt stays empty. After a failed column the later ones are not read.
Status readSnapshot(sqlite3_stmt* s, bool fleet, Snapshot& out) {
    int col = 0;
    Status st = columnText(s, col++, out.GeneratedAt);
    if (st && fleet) st = columnText(s, col++, out.FetchedAt);
    if (st) st = readAggregates(s, col, out);
    return st;
}

// Every row of a bound series statement, each handed to `row`.
template <class RowFn>
Status readSnapshots(sqlite3_stmt* s, bool fleet, RowFn&& row) {
    // An error can come after some rows were already handed over, so a callback with lasting
    // effects must allow for a series that breaks off.
    for (;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) return {};
        Snapshot snap;
        if (Status st = readSnapshot(s, fleet, snap); !st) return st.error();
        row(std::move(snap));
    }
}

}  // namespace

Status forEachSnapshot(Db& db, const SeriesWindow& window, const std::function<void(Snapshot&&)>& row) {
    const bool fleet = window.region.empty(), allTime = !window.since;
    auto conn = db.acquire();
    if (!conn) return conn.error();
    // Built on the first call and reused; the initialization of function statics is thread-safe.
    static const std::string kFleetAll = seriesSql(true, "");
    static const std::string kFleetSince = seriesSql(true, "generated_at >= ?");
    static const std::string kRegionAll = seriesSql(false, "region = ?");
    static const std::string kRegionSince = seriesSql(false, "region = ? AND generated_at >= ?");
    const std::string& sql = fleet ? (allTime ? kFleetAll : kFleetSince) : (allTime ? kRegionAll : kRegionSince);
    auto stmt = prepare(conn->get(), sql);
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    // Numbers follow the placeholders: the window start is parameter 1 for the fleet but 2 for a
    // region.
    int param = 1;
    Status bound;
    if (!fleet) bound = bindText(s, param++, window.region);
    if (bound && !allTime) bound = bindText(s, param++, *window.since);
    if (!bound) return bound.error();
    return readSnapshots(s, fleet, row);
}

Result<std::vector<Snapshot>> readSeries(Db& db, const SeriesWindow& window) {
    std::vector<Snapshot> rows;
    Status st = forEachSnapshot(db, window, [&rows](Snapshot&& s) { rows.push_back(std::move(s)); });
    if (!st) return st.error();
    return rows;
}

Result<std::vector<Snapshot>> querySeriesPage(Db& db, const SeriesWindow& window, const std::string& after,
                                              std::size_t limit) {
    // One lower bound only, so that the index seeks straight to the page
    // (given two, SQLite may seek by the window's start and walk from there).
    // A later page's `after` is a row of the window, so it is past the start.
    static const std::string kFleetFirst = seriesSql(true, "generated_at >= ?", " LIMIT ?");
    static const std::string kFleetNext = seriesSql(true, "generated_at > ?", " LIMIT ?");
    static const std::string kRegionFirst = seriesSql(false, "region = ? AND generated_at >= ?", " LIMIT ?");
    static const std::string kRegionNext = seriesSql(false, "region = ? AND generated_at > ?", " LIMIT ?");
    const bool fleet = window.region.empty();
    // To walk a window, pass an empty `after`, then the GeneratedAt of the last row received.
    // Later pages compare with > so that this row is not sent twice.
    const bool first = after.empty();
    auto conn = db.acquire();
    if (!conn) return conn.error();
    auto stmt = prepare(conn->get(), fleet ? (first ? kFleetFirst : kFleetNext) : (first ? kRegionFirst : kRegionNext));
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    int param = 1;
    Status bound;
    if (!fleet) bound = bindText(s, param++, window.region);
    if (bound) bound = bindText(s, param++, first ? window.since.value_or("") : after);
    if (bound) bound = bindInt64(s, param++, static_cast<std::int64_t>(limit));
    if (!bound) return bound.error();
    std::vector<Snapshot> rows;
    // Room for the full page is taken before any row is read, so `limit` has to be a real page
    // size.
    rows.reserve(limit);
    if (Status st = readSnapshots(s, fleet, [&](Snapshot&& snap) { rows.push_back(std::move(snap)); }); !st)
        return st.error();
    return rows;
}

// The region of the window is not looked at: the count is taken over the fleet's rows.
Result<std::size_t> countGenerations(Db& db, const SeriesWindow& window, std::size_t atMost) {
    auto conn = db.acquire();
    if (!conn) return conn.error();
    // The LIMIT sits inside the subquery, where it stops the scan; outside it would only limit the
    // single count row. With 5000 matching rows and atMost 1000 the answer is 1000.
    auto stmt = prepare(conn->get(), "SELECT COUNT(*) FROM (SELECT 1 FROM snapshots WHERE generated_at >= ? LIMIT ?)");
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    Status bound = bindText(s, 1, window.since.value_or(""));
    // SQLite takes a negative LIMIT as no limit, so a larger atMost is capped before the cast
    // could turn it negative.
    if (bound) bound = bindInt64(s, 2, static_cast<std::int64_t>(std::min<std::size_t>(atMost, INT64_MAX)));
    if (!bound) return bound.error();
    auto row = stepRow(s);
    if (!row) return row.error();
    std::int64_t n = 0;
    if (*row) {
        if (Status st = columnInt64(s, 0, n); !st) return st.error();
    }
    return static_cast<std::size_t>(n);
}

Result<std::vector<std::string>> queryRegions(Db& db) {
    auto conn = db.acquire();
    if (!conn) return conn.error();
    auto stmt = prepare(conn->get(), "SELECT DISTINCT region FROM region_snapshots ORDER BY region ASC");
    if (!stmt) return stmt.error();
    std::vector<std::string> regions;
    for (;;) {
        auto more = stepRow(stmt->get());
        if (!more) return more.error();
        if (!*more) break;
        std::string name;
        if (Status st = columnText(stmt->get(), 0, name); !st) return st.error();
        regions.push_back(std::move(name));
    }
    return regions;
}

}  // namespace vorlane
