/*
 * Reads price history straight from the database and encodes it whole, next to thin wrappers that
 * go through the delta cache. A test can run both routes over the same database and compare the
 * results. The direct reads take a connection, prepare, bind and step row by row, and the first
 * failure ends the read with its error.
 */
#include "support/store_reads.hpp"

#include <chrono>
#include <optional>
#include <unordered_map>

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "store/history.hpp"
#include "store/sqlite_stmt.hpp"
#include "web/params.hpp"

namespace vorlane {

bool encodeStationsResponse(const StationsResponse& r, std::string& out) {
    std::string stations;
    bool ok = encodeStationList(r.Stations, stations);
    // The text is appended even when the list failed to encode, so the caller has to look at the
    // result before using out.
    out.append(stationsResponseJson(r.LastUpdated, stations));
    return ok;
}

bool encodeSnapshots(const std::vector<Snapshot>& series, std::string& out) {
    JsonWriter w(out);
    if (series.empty()) {
        w.null();
        return w.good();
    }
    w.beginArray();
    for (const Snapshot& s : series) writeSnapshotJson(w, s);
    w.endArray();
    return w.good();
}

// The plain read, written apart from the service's: every row, no kept
// state, the same day rules.
Result<std::vector<Snapshot>> querySnapshots(Db& db, std::string_view region, std::string_view daysStr) {
    const bool fleet = region.empty(), allTime = daysStr == "0";
    std::string since;
    // The span is dereferenced without a check, so "0" has to be set apart first and other text
    // must give a span.
    if (!allTime) since = nowUtcMinus(*parseDays(daysStr).span());
    // Both statements give eight columns in the same order, so one loop reads either; a region
    // series gets an empty fetch time. WHERE 1 lets the time condition be joined with AND for the
    // fleet too.
    std::string sql = fleet ? "SELECT generated_at, fetched_at, regular_avg, regular_min, regular_max, super_avg, "
                              "diesel_avg, station_count FROM snapshots WHERE 1"
                            : "SELECT generated_at, '', regular_avg, regular_min, regular_max, super_avg, "
                              "diesel_avg, station_count FROM region_snapshots WHERE region = ?1";
    if (!allTime) sql += " AND generated_at >= ?2";
    sql += " ORDER BY generated_at ASC";
    auto conn = db.acquire();
    if (!conn) return conn.error();
    auto stmt = prepare(conn->get(), sql);
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    Status bound;
    if (!fleet) bound = bindText(s, 1, region);
    // The start time is parameter 2 even for the fleet, whose statement has no ?1.
    if (bound && !allTime) bound = bindText(s, 2, since);
    if (!bound) return bound.error();
    std::vector<Snapshot> out;
    for (;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) break;
        Snapshot r;
        Status st = columnText(s, 0, r.GeneratedAt);
        if (st) st = columnText(s, 1, r.FetchedAt);
        if (st) st = columnDouble(s, 2, r.RegularAvg);
        if (st) st = columnDouble(s, 3, r.RegularMin);
        if (st) st = columnDouble(s, 4, r.RegularMax);
        if (st) st = columnDouble(s, 5, r.SuperAvg);
        if (st) st = columnDouble(s, 6, r.DieselAvg);
        if (st) st = columnInt64(s, 7, r.StationCount);
        if (!st) return st.error();
        out.push_back(std::move(r));
    }
    return out;
}

Result<DeltaMap> buildDeltas(Db& db, DeltaCache& cache) {
    return buildDeltasSince(db, cache, nowUtcMinus(kDeltaWindow));
}

Result<DeltaMap> buildDeltasSince(Db& db, DeltaCache& cache, const std::string& since) {
    auto snap = cache.at(db, since);
    if (!snap) return snap.error();
    return (*snap)->map;
}

namespace {
// The oldest and newest row of one address; old is empty only until the first row is stored.
struct firstAndLast {
    std::optional<PriceRow> old;
    PriceRow cur;
};
}  // namespace

// Relies on the ORDER BY: an address's rows arrive oldest first, so the first one fixes old and
// each one replaces cur. Regular prices of 150, 152 and 149 leave 150 in old and 149 in cur.
Result<DeltaMap> scanDeltasSince(Db& db, const std::string& since) {
    auto conn = db.acquire();
    if (!conn) return conn.error();
    auto stmt = prepare(conn->get(),
                        "SELECT address, generated_at, regular, super, diesel FROM station_prices "
                        "WHERE generated_at >= ? ORDER BY address ASC, generated_at ASC");
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    if (Status b = bindText(s, 1, since); !b) return b.error();
    std::unordered_map<std::string, firstAndLast> byAddress;
    std::string address;
    for (;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) break;
        PriceRow row;
        Status st = columnText(s, 0, address);
        if (st) st = columnText(s, 1, row.generatedAt);
        if (st) st = columnDouble(s, 2, row.regular);
        if (st) st = columnDouble(s, 3, row.super);
        if (st) st = columnDouble(s, 4, row.diesel);
        if (!st) return st.error();
        firstAndLast& rows = byAddress[address];
        // The copy must come before row is moved from on the next line.
        if (!rows.old) rows.old = row;
        rows.cur = std::move(row);
    }
    DeltaMap out;
    // An address with a single row is compared with itself. Only pairs for which deltaBetween
    // returns a value enter the map.
    for (const auto& [addr, rows] : byAddress)
        if (auto d = deltaBetween(*rows.old, rows.cur)) out.emplace(addr, *d);
    return out;
}

// After an unknown outcome the kept pairs may no longer match the database, so they are dropped.
// Outcomes other than changed and unknown leave the cache alone.
RecordedWrite recordNoted(Db& db, DeltaCache& cache, const StationsResponse& response) {
    RecordedWrite w = recordFetch(db, response);
    if (w.outcome == RecordedWrite::Outcome::changed)
        cache.noteRecording(w.generatedAt, w.cutoff);
    else if (w.outcome == RecordedWrite::Outcome::unknown)
        cache.forget();
    return w;
}

}  // namespace vorlane
