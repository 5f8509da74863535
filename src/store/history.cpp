#include "store/history.hpp"

#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

constexpr const char* kFleetAll =
    "SELECT generated_at, fetched_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, "
    "station_count FROM snapshots ORDER BY generated_at ASC";
constexpr const char* kFleetSince =
    "SELECT generated_at, fetched_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, "
    "station_count FROM snapshots WHERE generated_at >= ? ORDER BY generated_at ASC";
constexpr const char* kRegionAll =
    "SELECT generated_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, station_count "
    "FROM region_snapshots WHERE region = ? ORDER BY generated_at ASC";
constexpr const char* kRegionSince =
    "SELECT generated_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, station_count "
    "FROM region_snapshots WHERE region = ? AND generated_at >= ? ORDER BY generated_at ASC";

Status readSnapshot(sqlite3_stmt* s, bool fleet, Snapshot& out) {
    int col = 0;
    Status st = columnText(s, col++, out.GeneratedAt);
    if (st && fleet) st = columnText(s, col++, out.FetchedAt);
    if (st) st = columnDouble(s, col++, out.RegularAvg);
    if (st) st = columnDouble(s, col++, out.RegularMin);
    if (st) st = columnDouble(s, col++, out.RegularMax);
    if (st) st = columnDouble(s, col++, out.SuperAvg);
    if (st) st = columnDouble(s, col++, out.DieselAvg);
    if (st) st = columnInt64(s, col++, out.StationCount);
    return st;
}

// Every row of a bound series statement, each handed to `row`.
template <class RowFn>
Status readSnapshots(sqlite3_stmt* s, bool fleet, RowFn&& row) {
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
    const char* sql = fleet ? (allTime ? kFleetAll : kFleetSince) : (allTime ? kRegionAll : kRegionSince);
    auto stmt = prepare(conn->get(), sql);
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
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
    constexpr const char* kFleetFirst =
        "SELECT generated_at, fetched_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, "
        "station_count FROM snapshots WHERE generated_at >= ? ORDER BY generated_at ASC LIMIT ?";
    constexpr const char* kFleetNext =
        "SELECT generated_at, fetched_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, "
        "station_count FROM snapshots WHERE generated_at > ? ORDER BY generated_at ASC LIMIT ?";
    constexpr const char* kRegionFirst =
        "SELECT generated_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, station_count "
        "FROM region_snapshots WHERE region = ? AND generated_at >= ? ORDER BY generated_at ASC LIMIT ?";
    constexpr const char* kRegionNext =
        "SELECT generated_at, regular_avg, regular_min, regular_max, super_avg, diesel_avg, station_count "
        "FROM region_snapshots WHERE region = ? AND generated_at > ? ORDER BY generated_at ASC LIMIT ?";
    const bool fleet = window.region.empty();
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
    rows.reserve(limit);
    if (Status st = readSnapshots(s, fleet, [&](Snapshot&& snap) { rows.push_back(std::move(snap)); }); !st)
        return st.error();
    return rows;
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
