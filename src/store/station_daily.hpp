#pragma once
// A year of each station's prices, one row per station and day: the day's
// lowest, highest and last price per fuel. Kept beside the 48-hour rows of
// station_prices, which are too many to keep for long.
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "domain/station_delta.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

// One fuel over one day; only prices above 0 take part, so a fuel without
// a price all day has none of the three.
struct FuelDay {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<double> last;
    bool operator==(const FuelDay&) const = default;
};

// One station_daily row (without its address).
struct DailyRow {
    std::string day;  // YYYY-MM-DD in the display zone
    FuelDay regular;
    FuelDay super;
    FuelDay diesel;
    std::string lastGeneratedAt;
    bool operator==(const DailyRow&) const = default;
};

// The day of a generation in the display zone, or none when its stamp is
// not RFC 3339 (such a generation has no day row).
std::optional<std::string> generationDay(const std::string& generatedAt);

// Folds one generation of the row's day into it. Generations are folded in
// the order they are recorded; the last price is the latest one above 0,
// so a later generation without that fuel keeps it. lastGeneratedAt is the
// latest stamp folded in.
void foldGeneration(DailyRow& row, const PriceRow& generation);

// One station's generations (any order) rolled up into its days, in day order.
std::vector<DailyRow> rollupDays(const std::vector<PriceRow>& generations);

// Reads the ten value columns (regular_min … last_generated_at) from `first` on.
Status readDailyColumns(sqlite3_stmt* s, int first, DailyRow& row);

// Binds the twelve columns in table order, address first, to a statement
// just rewound (an absent value stays NULL).
Status bindDailyRow(sqlite3_stmt* s, const std::string& address, const DailyRow& row);

// Days kept: older rows go after each recording.
constexpr int kDailyKeepDays = 400;

// The day rows of one generation, written inside the recording's
// transaction right after each station row that went in. A row is written
// only when the generation changes one of its prices (or the day has no row
// yet): most generations change few prices, and an unchanged row costs a
// page of the table and of the journal. So lastGeneratedAt is the latest
// generation that changed the row, and the prices are exactly those of
// every generation folded in. The day's stored rows are read once, at the
// start. Each failure is handed to onError; add says whether the
// transaction survived.
class DailyWriter {
public:
    DailyWriter(sqlite3* conn, const std::string& generatedAt, std::function<void(const std::string&)> onError);
    // False when the transaction did not survive a failure.
    bool add(const std::string& address, const PriceRow& prices);

private:
    Status readDay(const std::string& generatedAt);
    bool fail(const std::string& message);
    Result<bool> recordedLater(const std::string& address);
    sqlite3* conn_;
    std::function<void(const std::string&)> onError_;
    std::optional<std::string> day_;
    std::string prepareError_;
    std::unordered_map<std::string, DailyRow> rows_;  // the day's rows as stored, by address
    Stmt upsert_;
    Stmt later_;
    // Generations of the same day already recorded with a later stamp
    // (a feed that went back in time); usually none.
    std::vector<std::string> laterStamps_;
};

// Deletes the rows older than kDailyKeepDays. After the recording's
// commit, as a statement of its own.
Status pruneStationDaily(sqlite3* conn);

// Creates station_daily and its index when missing, inside the caller's
// transaction. A file made before the table existed gets it filled from the
// station prices it still holds. A backfill that fails is logged and the
// table left empty: the service starts either way, the history simply
// begins now.
Status fillStationDaily(sqlite3* conn);

}  // namespace vorlane
