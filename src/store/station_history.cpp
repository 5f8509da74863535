/*
 * Reads one station's recorded prices and day rows from SQLite and works out facts about them.
 * Each query goes through prepareFor, which binds the address and a lower bound, then through
 * readRows, which steps to the end and hands each row to a small column reader.
 * queryStationHistory runs its two reads on one connection inside one transaction, then derives
 * how long the result stays true. queryStationDaysPage shares the same helpers without opening a
 * transaction, and lastChanges works only on rows already in memory.
 */
#include "store/station_history.hpp"

#include <algorithm>
#include <chrono>

#include "common/timefmt.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

// readPrices takes these columns by position, 0 to 3, so the list and its indexes must change
// together.
const char* const kStationPricesOfAddress =
    "SELECT generated_at, regular, super, diesel FROM station_prices "
    "WHERE address = ? AND generated_at >= ? ORDER BY generated_at ASC";
// The day comes first and the ten values follow from column 1, as readDayRow expects; kDaysPage
// below must keep the same list.
const char* const kStationDailyOfAddress =
    "SELECT day, regular_min, regular_max, regular_last, super_min, super_max, super_last, diesel_min, diesel_max, "
    "diesel_last, last_generated_at FROM station_daily WHERE address = ? AND day >= ? ORDER BY day ASC";

namespace {

// Sets both the lower bound of the price query and the span behind heldUntil, which must agree.
constexpr std::chrono::seconds kPriceWindow{48 * 3600};

// Parameter 1 must be the address and parameter 2 the lower bound in any SQL passed here; further
// parameters are left to the caller.
Result<Stmt> prepareFor(sqlite3* c, const char* sql, const std::string& address, const std::string& since) {
    auto stmt = prepare(c, sql);
    if (!stmt) return stmt.error();
    Status st = bindText(stmt->get(), 1, address);
    if (st) st = bindText(stmt->get(), 2, since);
    if (!st) return st.error();
    return stmt;
}

// Every row of a prepared and bound statement, each read by `read`.
template <class Row, class Read>
Status readRows(Result<Stmt>& stmt, std::vector<Row>& out, Read read) {
    // Callers pass the result of prepareFor on unchecked, so a failed prepare or bind comes out
    // here.
    if (!stmt) return stmt.error();
    sqlite3_stmt* s = stmt->get();
    for (;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        // The end of the rows is success, so a station without rows gives an empty vector and no
        // error.
        if (!*more) return {};
        Row row;
        if (Status st = read(s, row); !st) return st;
        out.push_back(std::move(row));
    }
}

Status readPrices(sqlite3* c, const std::string& address, std::vector<PriceRow>& out) {
    auto stmt = prepareFor(c, kStationPricesOfAddress, address, nowUtcMinus(kPriceWindow));
    return readRows(stmt, out, [](sqlite3_stmt* s, PriceRow& row) {
        Status st = columnText(s, 0, row.generatedAt);
        if (st) st = columnDouble(s, 1, row.regular);
        if (st) st = columnDouble(s, 2, row.super);
        if (st) st = columnDouble(s, 3, row.diesel);
        return st;
    });
}

Status readDayRow(sqlite3_stmt* s, DailyRow& row) {
    Status st = columnText(s, 0, row.day);
    if (st) st = readDailyColumns(s, 1, row);
    return st;
}

Status readDaily(sqlite3* c, const std::string& address, std::vector<DailyRow>& out) {
    auto stmt =
        prepareFor(c, kStationDailyOfAddress, address, displayDayNowMinus(std::chrono::hours(24) * kDailyKeepDays));
    return readRows(stmt, out, readDayRow);
}

// Zero and negative prices all become "no price", so a step from one to the other is no change.
std::optional<double> priced(double v) { return v > 0 ? std::optional<double>(v) : std::nullopt; }

// Later changes overwrite earlier ones: prices 150, 150, 0, 0, 152 differ at indexes 2 and 4, and
// the stamp of row 4 is returned. The first row has nothing to compare with, so fewer than two
// rows give none.
std::optional<std::string> lastChangeOf(const std::vector<PriceRow>& rows, double PriceRow::*fuel) {
    std::optional<std::string> at;
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (priced(rows[i].*fuel) != priced(rows[i - 1].*fuel)) at = rows[i].generatedAt;
    return at;
}

}  // namespace

Result<StationHistory> queryStationHistory(Db& db, const std::string& address) {
    auto conn = db.acquire();
    if (!conn) return conn.error();
    sqlite3* c = conn->get();
    // A plain BEGIN reads nothing yet; the first SELECT fixes the snapshot, which the second one
    // then shares.
    if (Status st = execSql(c, "BEGIN"); !st) return st.error();
    TxnGuard txn(c);  // read only: rolled back on the way out
    StationHistory h;
    if (Status st = readPrices(c, address, h.prices); !st) return st.error();
    if (Status st = readDaily(c, address, h.daily); !st) return st.error();
    // Rows come in ascending order, so the front one is the first to leave the window.
    h.heldUntil = heldWhileIn(h.prices.empty() ? std::string() : h.prices.front().generatedAt, kPriceWindow);
    if (!h.daily.empty()) {
        // The oldest day leaves once the day after it, in local time, is
        // kDailyKeepDays old; two hours early, whatever the clock changes between.
        auto dayStart = displayDayStart(h.daily.front().day);
        // With 400 days kept this is 401 × 24 − 2 = 9622 hours after the oldest day began. A day
        // that cannot be read gives the earliest time point, which then wins the min below.
        auto until = dayStart ? *dayStart + std::chrono::hours(24) * (kDailyKeepDays + 1) - std::chrono::hours(2)
                              : std::chrono::system_clock::time_point::min();
        h.heldUntil = std::min(h.heldUntil, until);
    }
    return h;
}

// The comparison is strict, so passing the last day of one page as `after` starts the next page
// without repeating it.
Result<std::vector<DailyRow>> queryStationDaysPage(Db& db, const std::string& address, const std::string& after,
                                                   std::size_t limit) {
    constexpr const char* kDaysPage =
        "SELECT day, regular_min, regular_max, regular_last, super_min, super_max, super_last, diesel_min, "
        "diesel_max, diesel_last, last_generated_at FROM station_daily WHERE address = ? AND day > ? "
        "ORDER BY day ASC LIMIT ?";
    auto conn = db.acquire();
    if (!conn) return conn.error();
    auto stmt = prepareFor(conn->get(), kDaysPage, address, after);
    // A failed prepare is not returned here: readRows does it below.
    if (stmt) {
        if (Status st = bindInt64(stmt->get(), 3, static_cast<std::int64_t>(limit)); !st) return st.error();
    }
    std::vector<DailyRow> rows;
    if (Status st = readRows(stmt, rows, readDayRow); !st) return st.error();
    return rows;
}

LastChanges lastChanges(const std::vector<PriceRow>& rows) {
    return LastChanges{lastChangeOf(rows, &PriceRow::regular), lastChangeOf(rows, &PriceRow::super),
                       lastChangeOf(rows, &PriceRow::diesel)};
}

}  // namespace vorlane
