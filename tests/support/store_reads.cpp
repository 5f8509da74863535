#include "support/store_reads.hpp"

#include <limits>
#include <optional>
#include <unordered_map>

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "store/history.hpp"
#include "store/sqlite_stmt.hpp"

bool encodeStationsResponse(const StationsResponse& r, std::string& out) {
    std::string stations;
    bool ok = encodeStationList(r.Stations, stations);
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

Result<std::vector<Snapshot>> querySnapshots(Db& db, std::string_view region, std::string_view daysStr) {
    auto series = readSeriesAsIs(db, region, daysStr, std::numeric_limits<std::size_t>::max());
    if (!series) return series.error();
    return (*series)->rows;
}

Result<DeltaMap> buildDeltas(Db& db, DeltaCache& cache) {
    auto snap = buildDeltasShared(db, cache);
    if (!snap) return snap.error();
    return (*snap)->map;
}

Result<DeltaMap> buildDeltasSince(Db& db, DeltaCache& cache, const std::string& since) {
    auto snap = cache.build(db, since);
    if (!snap) return snap.error();
    return (*snap)->map;
}

namespace {
struct firstAndLast {
    std::optional<PriceRow> old;
    PriceRow cur;
};
}  // namespace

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
        if (!rows.old) rows.old = row;
        rows.cur = std::move(row);
    }
    DeltaMap out;
    for (const auto& [addr, rows] : byAddress)
        if (auto d = deltaBetween(*rows.old, rows.cur)) out.emplace(addr, *d);
    return out;
}

OnRecorded noteTo(DeltaCache& cache) {
    return [&cache](const RecordedWrite& w) { cache.noteRecording(w.writeSeq, w.generatedAt, w.cutoff); };
}
