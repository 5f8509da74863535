/*
 * Condenses each station's prices into one row per display day, with the lowest, highest and last
 * price of each fuel. A writer made for one generation loads that day's stored rows up front; each
 * add then folds one station's prices into its row in memory and writes it back only when a price
 * changed. The same folding fills the table from the kept prices when it is first created. The
 * writer opens no transaction itself, so its reads and writes belong to the one the caller has
 * open.
 */
#include "store/station_daily.hpp"

#include <chrono>
#include <map>

#include "common/log.hpp"
#include "common/timefmt.hpp"

namespace vorlane {

namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS station_daily ("
    "address TEXT NOT NULL, "
    "day TEXT NOT NULL, "
    "regular_min REAL, "
    "regular_max REAL, "
    "regular_last REAL, "
    "super_min REAL, "
    "super_max REAL, "
    "super_last REAL, "
    "diesel_min REAL, "
    "diesel_max REAL, "
    "diesel_last REAL, "
    "last_generated_at TEXT NOT NULL, "
    "PRIMARY KEY (address, day))";
// The prune selects by day alone, as the 48-hour prune selects by time.
constexpr const char* kCreateIndex = "CREATE INDEX IF NOT EXISTS idx_station_daily_day ON station_daily (day)";

// The whole day at once, through the day index: its rows went in together,
// so they lie on a few pages, where one seek per station would read a page
// of the address key per station.
constexpr const char* kSelectDay =
    "SELECT address, regular_min, regular_max, regular_last, super_min, super_max, super_last, diesel_min, "
    "diesel_max, diesel_last, last_generated_at FROM station_daily WHERE day = ?";
// On conflict every value is replaced, not merged: the minimum, maximum and last must already be
// folded with the stored row before this runs.
constexpr const char* kUpsert =
    "INSERT INTO station_daily (address, day, regular_min, regular_max, regular_last, super_min, super_max, "
    "super_last, diesel_min, diesel_max, diesel_last, last_generated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (address, day) DO UPDATE SET regular_min = excluded.regular_min, "
    "regular_max = excluded.regular_max, regular_last = excluded.regular_last, super_min = excluded.super_min, "
    "super_max = excluded.super_max, super_last = excluded.super_last, diesel_min = excluded.diesel_min, "
    "diesel_max = excluded.diesel_max, diesel_last = excluded.diesel_last, "
    "last_generated_at = excluded.last_generated_at";
constexpr const char* kPrune = "DELETE FROM station_daily WHERE day < ?";
// Candidates for a later generation of a day: a stamp's own date is at
// most a day from its display day, whatever its offset.
constexpr const char* kStampsSince = "SELECT generated_at FROM snapshots WHERE generated_at >= ?";
constexpr const char* kStationAt = "SELECT 1 FROM station_prices WHERE address = ? AND generated_at = ?";

// Compares moments, not text: 2024-05-01T01:00:00+02:00 is 23:00 UTC on 30 April, so
// 2024-04-30T23:30:00Z is later although it sorts first. Byte order decides only when a stamp does
// not parse. An empty stamp, as in a new row, comes before everything, and equal moments count as
// not earlier.
bool notEarlier(const std::string& at, const std::string& than) {
    if (than.empty()) return true;
    auto a = parseRfc3339(at);
    auto b = parseRfc3339(than);
    if (!a || !b) return at >= than;
    return a->unixSeconds != b->unixSeconds ? a->unixSeconds > b->unixSeconds : a->nanos >= b->nanos;
}

bool laterThan(const Instant& a, const Instant& b) {
    return a.unixSeconds != b.unixSeconds ? a.unixSeconds > b.unixSeconds : a.nanos > b.nanos;
}

// Takes one price into a fuel's day. With min 1.70, max 1.80 and last 1.75, a price of 1.65 that
// is not the latest lowers min to 1.65 and leaves last alone. A price of zero or less changes
// nothing, so last may come from an earlier generation than the row's stamp.
void foldFuel(FuelDay& f, double price, bool latest) {
    // "> 0" is false for NaN too.
    if (!(price > 0)) return;
    if (!f.min || price < *f.min) f.min = price;
    if (!f.max || price > *f.max) f.max = price;
    if (latest || !f.last) f.last = price;
}

// A statement's parameters are NULL after its rewind, so none stays unbound.
Status bindOptional(sqlite3_stmt* s, int index, const std::optional<double>& v) {
    return v ? bindDouble(s, index, *v) : Status{};
}

}  // namespace

Status bindDailyRow(sqlite3_stmt* s, const std::string& address, const DailyRow& r) {
    Status st = bindText(s, 1, address);
    if (st) st = bindText(s, 2, r.day);
    // Nine prices fill parameters 3 to 11, fuel by fuel as min, max, last. This order must match
    // the column list of kUpsert, and the stamp closes it at 12.
    int index = 3;
    for (const FuelDay* f : {&r.regular, &r.super, &r.diesel})
        for (const std::optional<double>* v : {&f->min, &f->max, &f->last})
            if (st) st = bindOptional(s, index++, *v);
    if (st) st = bindText(s, 12, r.lastGeneratedAt);
    return st;
}

namespace {

Status readOptional(sqlite3_stmt* s, int col, std::optional<double>& out) {
    // NULL stands for a fuel without a price that day. It is caught here because columnDouble
    // would refuse it.
    if (sqlite3_column_type(s, col) == SQLITE_NULL) {
        out.reset();
        return {};
    }
    double v = 0;
    Status st = columnDouble(s, col, v);
    if (st) out = v;
    return st;
}

}  // namespace

// Expects nine price columns from first on and the stamp right after them: with first = 1, prices
// are columns 1 to 9 and the stamp is column 10.
Status readDailyColumns(sqlite3_stmt* s, int first, DailyRow& row) {
    int col = first;
    for (FuelDay* f : {&row.regular, &row.super, &row.diesel})
        for (std::optional<double>* v : {&f->min, &f->max, &f->last})
            if (Status st = readOptional(s, col++, *v); !st) return st;
    return columnText(s, col, row.lastGeneratedAt);
}

std::optional<std::string> generationDay(const std::string& generatedAt) {
    auto t = parseRfc3339(generatedAt);
    if (!t) return std::nullopt;
    return formatDisplayDay(*t);
}

namespace {

void foldAs(DailyRow& row, const PriceRow& g, bool latest) {
    foldFuel(row.regular, g.regular, latest);
    foldFuel(row.super, g.super, latest);
    foldFuel(row.diesel, g.diesel, latest);
    if (latest) row.lastGeneratedAt = g.generatedAt;
}

// Leaves the stamp out, so a generation that only repeats known prices counts as no change.
bool samePrices(const DailyRow& a, const DailyRow& b) {
    return a.regular == b.regular && a.super == b.super && a.diesel == b.diesel;
}

}  // namespace

void foldGeneration(DailyRow& row, const PriceRow& g) {
    foldAs(row, g, notEarlier(g.generatedAt, row.lastGeneratedAt));
}

// The map collects generations by day and hands the days back in ascending order. Stamps that do
// not parse belong to no day and are skipped.
std::vector<DailyRow> rollupDays(const std::vector<PriceRow>& generations) {
    std::map<std::string, DailyRow> days;
    for (const PriceRow& g : generations) {
        auto day = generationDay(g.generatedAt);
        if (!day) continue;
        DailyRow& row = days[*day];
        row.day = *day;
        foldGeneration(row, g);
    }
    std::vector<DailyRow> out;
    out.reserve(days.size());
    for (auto& [day, row] : days) out.push_back(std::move(row));
    return out;
}

DailyWriter::DailyWriter(sqlite3* conn, const std::string& generatedAt, std::function<void(const std::string&)> onError)
    : conn_(conn), onError_(std::move(onError)), day_(generationDay(generatedAt)) {
    if (!day_) return;
    // A constructor cannot return the error, so it is kept, and each add reports it instead of
    // writing.
    if (Status st = readDay(generatedAt); !st) prepareError_ = st.error().message;
}

Status DailyWriter::readDay(const std::string& generatedAt) {
    auto up = prepare(conn_, kUpsert);
    if (!up) return up.error();
    upsert_ = std::move(*up);
    auto later = prepare(conn_, kStationAt);
    if (!later) return later.error();
    later_ = std::move(*later);

    auto day = prepare(conn_, kSelectDay);
    if (!day) return day.error();
    sqlite3_stmt* s = day->get();
    if (Status st = bindText(s, 1, *day_); !st) return st;
    for (std::string address;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) break;
        DailyRow row;
        row.day = *day_;
        Status st = columnText(s, 0, address);
        if (st) st = readDailyColumns(s, 1, row);
        if (!st) return st;
        // These rows show the day as it was before this generation. Since add does not update
        // them, it relies on being called once per station.
        rows_.emplace(address, std::move(row));
    }

    // An unchanged row keeps the stamp of the generation that last changed
    // it, so the stamp alone no longer tells whether this generation is the
    // day's latest for the station; the later generations of the day do.
    auto since = prepare(conn_, kStampsSince);
    if (!since) return since.error();
    // Parsing cannot fail here: day_ is set only when this same stamp parsed, and the constructor
    // stops without it.
    const Instant at = *parseRfc3339(generatedAt);
    s = since->get();
    // The bound is a bare day, which sorts before every stamp of that date. It only narrows the
    // scan; the loop below then compares exact times and display days.
    if (Status st = bindText(s, 1, formatDisplayDay(Instant{at.unixSeconds - 2 * 86400, 0})); !st) return st;
    for (std::string stamp;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) return {};
        if (Status st = columnText(s, 0, stamp); !st) return st;
        auto t = parseRfc3339(stamp);
        // Strictly later, so this generation's own stamp is not listed even if its row is already
        // in the table.
        if (t && laterThan(*t, at) && formatDisplayDay(*t) == *day_) laterStamps_.push_back(stamp);
    }
}

// Reports the error and tells add's caller whether to go on: true while the transaction is still
// open, so one failed day row does not stop the others, false once it is gone.
bool DailyWriter::fail(const std::string& message) {
    if (onError_) onError_(message);
    // A few errors (disk full, I/O) roll the whole transaction back.
    return !sqlite3_get_autocommit(conn_);
}

// Whether the station has a row in a later generation of the same day.
Result<bool> DailyWriter::recordedLater(const std::string& address) {
    sqlite3_stmt* s = later_.get();
    for (const std::string& stamp : laterStamps_) {
        later_.rewind();
        Status st = bindText(s, 1, address);
        if (st) st = bindText(s, 2, stamp);
        if (!st) return st.error();
        auto found = stepRow(s);
        (void)sqlite3_reset(s);
        // Stops at the first hit or error. The statement was reset before this, so no read stays
        // open on the table.
        if (!found || *found) return found;
    }
    return false;
}

bool DailyWriter::add(const std::string& address, const PriceRow& prices) {
    if (!day_) return true;  // a stamp without a day: nothing to roll up
    if (!prepareError_.empty()) return fail(prepareError_);
    auto stored = rows_.find(address);
    const bool found = stored != rows_.end();
    DailyRow row;
    if (found)
        row = stored->second;
    else
        row.day = *day_;

    // Example: 08:00 and 12:00 both had 1.70, so the row still carries the 08:00 stamp. A late
    // 10:00 generation with 1.75 looks newer than that stamp, but the station also has a row at
    // 12:00. So latest becomes false: max rises to 1.75 and last stays 1.70.
    bool latest = notEarlier(prices.generatedAt, row.lastGeneratedAt);
    // When generations arrive in time order this list is empty, and no station costs an extra
    // query.
    if (!laterStamps_.empty()) {
        auto later = recordedLater(address);
        if (!later) return fail(later.error().message);
        latest = latest && !*later;
    }
    foldAs(row, prices, latest);
    // Only a stored row can be skipped. A station new to the day is written even if none of its
    // fuels had a price.
    if (found && samePrices(row, stored->second)) return true;

    upsert_.rewind();
    if (Status bound = bindDailyRow(upsert_.get(), address, row); !bound) return fail(bound.error().message);
    if (sqlite3_step(upsert_.get()) != SQLITE_DONE) {
        std::string msg = sqlite3_errmsg(conn_);
        (void)sqlite3_reset(upsert_.get());  // repeats the error just taken
        return fail(msg);
    }
    return true;
}

Status pruneStationDaily(sqlite3* conn) {
    auto stmt = prepare(conn, kPrune);
    if (!stmt) return stmt.error();
    // The cutoff day itself is kept, as the statement deletes only days before it. Days are
    // compared as text.
    std::string cutoff = displayDayNowMinus(std::chrono::hours(24) * kDailyKeepDays);
    if (Status st = bindText(stmt->get(), 1, cutoff); !st) return st;
    if (sqlite3_step(stmt->get()) != SQLITE_DONE) return Error{sqlite3_errmsg(conn)};
    return {};
}

namespace {

Result<bool> tableExists(sqlite3* conn, const char* name) {
    auto stmt = prepare(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    if (!stmt) return stmt.error();
    if (Status st = bindText(stmt->get(), 1, name); !st) return st.error();
    return stepRow(stmt->get());
}

// Every station's kept prices, address by address in key order.
Status backfill(sqlite3* conn) {
    // The order by address lets one station's rows be gathered, rolled up and dropped before the
    // next station begins, so memory holds a single station at a time.
    auto read = prepare(conn,
                        "SELECT address, generated_at, regular, super, diesel FROM station_prices "
                        "ORDER BY address, generated_at");
    if (!read) return read.error();
    auto write = prepare(conn, kUpsert);
    if (!write) return write.error();
    std::string address, next;
    std::vector<PriceRow> rows;
    auto flush = [&]() -> Status {
        for (const DailyRow& d : rollupDays(rows)) {
            write->rewind();
            if (Status st = bindDailyRow(write->get(), address, d); !st) return st;
            if (sqlite3_step(write->get()) != SQLITE_DONE) return Error{sqlite3_errmsg(conn)};
        }
        rows.clear();
        return {};
    };
    sqlite3_stmt* s = read->get();
    for (;;) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) break;
        PriceRow row;
        Status st = columnText(s, 0, next);
        if (st) st = columnText(s, 1, row.generatedAt);
        // A NULL price is an error here and ends the whole backfill, not just this row.
        if (st) st = columnDouble(s, 2, row.regular);
        if (st) st = columnDouble(s, 3, row.super);
        if (st) st = columnDouble(s, 4, row.diesel);
        if (!st) return st;
        // A new address means the previous station is complete. This must come before address is
        // overwritten, since flush binds address to the rows it writes. For rows A, A, B the flush
        // at B writes A.
        if (next != address && !rows.empty())
            if (Status f = flush(); !f) return f;
        address = next;
        rows.push_back(std::move(row));
    }
    // No further address follows the last station, so it is written here. With an empty price
    // table there is nothing to roll up and this does nothing.
    return flush();
}

Status createBoth(sqlite3* conn) {
    if (Status st = execSql(conn, kCreateTable); !st) return wrapError("create station_daily table", st.error());
    if (Status st = execSql(conn, kCreateIndex); !st) return wrapError("create station_daily index", st.error());
    return {};
}

}  // namespace

Status fillStationDaily(sqlite3* conn) {
    // Asked before the table is created; afterwards the answer would always be yes and the
    // backfill would never run.
    auto exists = tableExists(conn, "station_daily");
    if (!exists) return wrapError("create station_daily table", exists.error());
    if (Status st = createBoth(conn); !st) return st;
    // An existing table is taken as already filled; only a missing index has been added to it.
    if (*exists) return {};
    // The savepoint starts after the table and index are made, so undoing a failed backfill
    // removes its rows but keeps both.
    if (Status st = execSql(conn, "SAVEPOINT backfill"); !st) return wrapError("station_daily backfill", st.error());
    if (Status st = backfill(conn); !st) {
        logLine("station_daily backfill: " + st.error().message);
        // A failure that ended the whole transaction leaves nothing to keep.
        if (sqlite3_get_autocommit(conn)) return wrapError("station_daily backfill", st.error());
        // The table stays, empty: a history that begins now.
        if (Status back = execSql(conn, "ROLLBACK TO backfill"); !back)
            return wrapError("station_daily backfill", back.error());
    }
    // Needed on both paths, because ROLLBACK TO undoes the work but leaves the savepoint in place.
    // Success is returned even after a logged backfill failure, so the schema step is recorded and
    // the backfill is not tried again at the next start.
    if (Status st = execSql(conn, "RELEASE backfill"); !st) return wrapError("station_daily backfill", st.error());
    return {};
}

}  // namespace vorlane
