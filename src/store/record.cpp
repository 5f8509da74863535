#include "store/record.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "common/timefmt.hpp"
#include "domain/snapshot.hpp"
#include "store/aggregate_sql.hpp"
#include "store/db_errors.hpp"
#include "store/sqlite_stmt.hpp"
#include "store/station_daily.hpp"

namespace vorlane {

namespace {

constexpr std::chrono::seconds kKeep{48 * 3600};

constexpr const char* kInsertStation =
    "INSERT OR IGNORE INTO station_prices (address, generated_at, regular, super, diesel) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr const char* kPrune = "DELETE FROM station_prices WHERE generated_at < ?";

// What went wrong in one recording, told in one line: the rows of each kind
// that did not go in and the first error met. A read-only file fails every
// row alike; a line per row would say the same thing thousands of times.
class Failures {
public:
    enum Kind { fleet, region, station, day, kinds };

    void row(Kind kind, const std::string& message) {
        ++rows_[kind];
        first(message);
    }
    void prune(const std::string& message) {
        pruneFailed_ = true;
        first(message);
    }
    // The row whose error rolled the whole transaction back.
    Error rolledBack(Kind kind) const {
        return Error{std::string(kNames[kind]) + " row not stored, transaction rolled back: " + first_};
    }
    // "1 fleet row, 2 station rows not stored; old rows not pruned: <first error>",
    // or nothing when all went well.
    std::optional<Error> summary() const {
        std::string parts;
        for (int k = 0; k < kinds; ++k) {
            if (rows_[k] == 0) continue;
            if (!parts.empty()) parts += ", ";
            parts += std::to_string(rows_[k]) + " " + kNames[k] + (rows_[k] == 1 ? " row" : " rows");
        }
        if (!parts.empty()) parts += " not stored";
        if (pruneFailed_) parts += parts.empty() ? "old rows not pruned" : "; old rows not pruned";
        if (parts.empty()) return std::nullopt;
        return Error{parts + ": " + first_};
    }

    const std::string& firstError() const { return first_; }

private:
    static constexpr const char* kNames[kinds] = {"fleet", "region", "station", "day"};
    void first(const std::string& message) {
        if (first_.empty()) first_ = message.empty() ? "unknown error" : message;
    }
    std::uint64_t rows_[kinds] = {};
    bool pruneFailed_ = false;
    std::string first_;
};

// One statement prepared once and run once per row of a step. A statement
// that cannot be prepared (a table without the column, say) fails every
// row with the same message, as running each row on its own would.
class RowWriter {
public:
    RowWriter(sqlite3* conn, std::string_view sql, Failures& failures, Failures::Kind kind, DbStep step)
        : conn_(conn), failures_(failures), kind_(kind), step_(step) {
        auto s = prepare(conn, sql);
        if (s)
            stmt_ = std::move(*s);
        else
            prepareError_ = s.error().message;
    }

    sqlite3_stmt* begin() {
        if (stmt_.get()) stmt_.rewind();
        return stmt_.get();
    }

    // Steps the bound row (unless binding failed); false when the
    // transaction did not survive it.
    bool finish(const Status& bound = {}) {
        ok_ = false;
        if (!stmt_.get()) {
            fail(prepareError_);
            return true;
        }
        if (!bound) {
            fail(bound.error().message);
            return true;
        }
        int rc = sqlite3_step(stmt_.get());
        if (rc != SQLITE_DONE) {
            fail(sqlite3_errmsg(conn_));
            (void)sqlite3_reset(stmt_.get());  // repeats the error just logged
            // A few errors (disk full, I/O) roll the whole transaction back.
            return !sqlite3_get_autocommit(conn_);
        }
        ok_ = true;
        return true;
    }
    // Whether the last row went in.
    bool ok() const { return ok_; }

private:
    void fail(const std::string& message) {
        failures_.row(kind_, message);
        countDbError(step_);
    }
    sqlite3* conn_;
    Failures& failures_;
    Failures::Kind kind_;
    DbStep step_;
    std::string prepareError_;
    Stmt stmt_;
    bool ok_ = false;
};

// A fleet or region row: its two key texts, then the aggregates.
Status bindAggregateRow(sqlite3_stmt* s, std::string_view first, std::string_view second, const Aggregates& a) {
    Status st = bindText(s, 1, first);
    if (st) st = bindText(s, 2, second);
    if (st) st = bindAggregates(s, 3, a);
    return st;
}

Error beginFailed(const std::string& message) {
    countDbError(DbStep::begin);
    return Error{"begin: " + message};
}

}  // namespace

RecordedWrite recordFetch(Db& db, const StationsResponse& response) {
    Snapshot snap = computeSnapshot(response);
    std::vector<RegionSnapshot> regions = computeRegionSnapshots(response);

    RecordedWrite done;
    auto fail = [&done](Error e) {
        done.status = std::move(e);
        return std::move(done);
    };
    auto conn = db.acquire();
    if (!conn) return fail(beginFailed(conn.error().message));
    sqlite3* c = conn->get();
    const sqlite3_int64 rowsBefore = sqlite3_total_changes64(c);
    // One transaction: readers never see half a generation, and the disk is
    // synced once instead of once per row.
    if (Status st = execSql(c, "BEGIN IMMEDIATE"); !st) return fail(beginFailed(st.error().message));
    TxnGuard txn(c);
    Failures failures;
    {
        RowWriter fleet(c, insertAggregatesSql(true), failures, Failures::fleet, DbStep::insert);
        Status bound;
        if (sqlite3_stmt* s = fleet.begin()) bound = bindAggregateRow(s, snap.GeneratedAt, snap.FetchedAt, snap);
        if (!fleet.finish(bound)) return fail(failures.rolledBack(Failures::fleet));

        RowWriter region(c, insertAggregatesSql(false), failures, Failures::region, DbStep::regionInsert);
        for (const RegionSnapshot& r : regions) {
            Status rowBound;
            if (sqlite3_stmt* s = region.begin()) rowBound = bindAggregateRow(s, r.GeneratedAt, r.Region, r);
            if (!region.finish(rowBound)) return fail(failures.rolledBack(Failures::region));
            if (region.ok()) done.regions.push_back(r.Region);
        }

        // In address order, so the inserts walk the (address, generated_at)
        // key page by page instead of touching a random page per row; the
        // stable sort keeps the first station of a shared address first, so
        // INSERT OR IGNORE stores the same rows as in feed order.
        std::vector<const Station*> byAddress;
        byAddress.reserve(response.Stations.size());
        for (const Station& st : response.Stations) byAddress.push_back(&st);
        std::stable_sort(byAddress.begin(), byAddress.end(),
                         [](const Station* a, const Station* b) { return a->Address < b->Address; });
        RowWriter station(c, kInsertStation, failures, Failures::station, DbStep::stationInsert);
        DailyWriter daily(c, response.LastUpdated,
                          [&failures](const std::string& message) { failures.row(Failures::day, message); });
        for (const Station* stp : byAddress) {
            const Station& st = *stp;
            Status rowBound;
            if (sqlite3_stmt* s = station.begin()) {
                rowBound = bindText(s, 1, st.Address);
                if (rowBound) rowBound = bindText(s, 2, response.LastUpdated);
                if (rowBound) rowBound = bindDouble(s, 3, st.Regular);
                if (rowBound) rowBound = bindDouble(s, 4, st.Super);
                if (rowBound) rowBound = bindDouble(s, 5, st.Diesel);
            }
            if (!station.finish(rowBound)) return fail(failures.rolledBack(Failures::station));
            // Only a row that went in counts for its day, so the day rows
            // hold exactly the generations station_prices holds.
            if (station.ok() && sqlite3_changes(c) == 1 &&
                !daily.add(st.Address, PriceRow{response.LastUpdated, st.Regular, st.Super, st.Diesel}))
                return fail(failures.rolledBack(Failures::day));
        }
    }
    // A failed commit leaves every key free, so the next poll records the
    // generation again.
    if (Status st = txn.commit(); !st) {
        countDbError(DbStep::commit);
        done.outcome = RecordedWrite::Outcome::unknown;
        return fail(wrapError("commit", st.error()));
    }
    done.generatedAt = response.LastUpdated;

    // The prune is a statement of its own after the commit: the new
    // generation is visible without waiting for a generation's worth of
    // deletes, and a failed prune loses no new row.
    Failures pruned;
    RowWriter prune(c, kPrune, pruned, Failures::station, DbStep::prune);
    std::string cutoff = nowUtcMinus(kKeep);
    Status bound;
    if (sqlite3_stmt* s = prune.begin()) bound = bindText(s, 1, cutoff);
    (void)prune.finish(bound);  // nothing of the generation to roll back any more
    if (prune.ok())
        done.cutoff = std::move(cutoff);
    else
        failures.prune(pruned.firstError());
    if (Status st = pruneStationDaily(c); !st) failures.prune(st.error().message);
    // A repeat of a stored generation with nothing to prune changes nothing
    // a reader sees: what was kept from before stays valid.
    done.outcome =
        sqlite3_total_changes64(c) == rowsBefore ? RecordedWrite::Outcome::unchanged : RecordedWrite::Outcome::changed;
    if (auto failed = failures.summary()) done.status = *failed;
    return done;
}

}  // namespace vorlane
