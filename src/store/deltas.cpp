/*
 * Turns stored price rows into changes per address and writes them as JSON. A scan keeps the first
 * and last row of each address from a start stamp on; each pair becomes percentages and elapsed
 * hours, and an address without a usable pair is left out of the map. A snapshot holds the map
 * beside its encoded text, so readers can share both. The window start is taken from the clock at
 * each call, and the shared and peeking reads go through the cache held by the Db.
 */
#include "store/deltas.hpp"

#include <chrono>
#include <unordered_map>

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "store/delta_cache.hpp"
#include "store/sqlite_stmt.hpp"

namespace {

constexpr std::chrono::seconds kWindow{48 * 3600};
constexpr std::int64_t kNanosPerHour = 3600000000000;

// Written as negated comparisons so that NaN is refused along with zero and negative prices, on
// either side. From 1.60 to 1.68 gives about 5.
std::optional<double> percentChange(double old, double cur) {
    if (!(old > 0) || !(cur > 0)) return std::nullopt;
    return ((cur - old) / old) * 100;
}

struct addrRows {
    std::optional<PriceRow> old;
    PriceRow cur;
};

}  // namespace

std::optional<StationDelta> deltaBetween(const PriceRow& old, const PriceRow& cur) {
    // An address with one row in the window arrives with that row on both sides: no change to
    // tell.
    if (old.generatedAt == cur.generatedAt) return std::nullopt;
    auto t0 = parseRfc3339(old.generatedAt);
    auto t1 = parseRfc3339(cur.generatedAt);
    if (!t0 || !t1) return std::nullopt;
    StationDelta d;
    d.Regular = percentChange(old.regular, cur.regular);
    d.Super = percentChange(old.super, cur.super);
    d.Diesel = percentChange(old.diesel, cur.diesel);
    std::int64_t n = nanosBetween(*t0, *t1);
    // Whole hours and the rest are converted apart: 5400000000000 ns gives 1 + 0.5 = 1.5.
    d.ElapsedHours = static_cast<double>(n / kNanosPerHour) + static_cast<double>(n % kNanosPerHour) / 3.6e12;
    return d;
}

Result<DeltaMap> scanDeltasSince(Db& db, const std::string& since) {
    auto conn = db.acquire();
    if (!conn) return conn.error();
    auto stmt = prepare(conn->get(),
                        "SELECT address, generated_at, regular, super, diesel FROM station_prices "
                        "WHERE generated_at >= ? ORDER BY address ASC, generated_at ASC");
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    bindText(s, 1, since);
    std::unordered_map<std::string, addrRows> byAddress;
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
        addrRows& rows = byAddress[address];
        // Rows come oldest first within an address, so old keeps the first while cur ends as the
        // last. The copy must precede the move below.
        if (!rows.old) rows.old = row;
        rows.cur = std::move(row);
    }
    DeltaMap out;
    for (const auto& [addr, rows] : byAddress)
        if (auto d = deltaBetween(*rows.old, rows.cur)) out.emplace(addr, *d);
    return out;
}

Result<DeltaMap> buildDeltas(Db& db) { return buildDeltasSince(db, nowUtcMinus(kWindow)); }

Result<std::shared_ptr<const DeltaSnapshot>> buildDeltasShared(Db& db) {
    return db.deltaCache().build(db, nowUtcMinus(kWindow));
}

std::shared_ptr<const DeltaSnapshot> peekDeltas(Db& db) { return db.deltaCache().peek(db, nowUtcMinus(kWindow)); }

std::shared_ptr<const DeltaSnapshot> makeDeltaSnapshot(DeltaMap map) {
    auto snap = std::make_shared<DeltaSnapshot>();
    snap->map = std::move(map);
    snap->encoded = encodeDeltas(snap->map, snap->body);
    // Appended even when encoding failed, since json() always cuts the last byte off.
    snap->body.push_back('\n');
    return snap;
}

bool encodeDeltas(const DeltaMap& deltas, std::string& out) {
    JsonWriter w(out);
    w.beginObject();
    for (const auto& [address, d] : deltas) {
        w.key(address);
        w.beginObject();
        w.key("regular");
        w.optionalNumber(d.Regular);
        w.key("super");
        w.optionalNumber(d.Super);
        w.key("diesel");
        w.optionalNumber(d.Diesel);
        w.key("elapsedHours");
        w.number(d.ElapsedHours);
        w.endObject();
    }
    w.endObject();
    return w.good();
}
