#pragma once
// One station's kept history: its recorded generations of the last 48
// hours and its day rows of the last 400 days, each read by one seek on
// the table's (address, …) key.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/station_delta.hpp"
#include "store/db.hpp"
#include "store/station_daily.hpp"

namespace vorlane {

struct StationHistory {
    std::vector<PriceRow> prices;  // oldest first; 0 = no price, as stored
    std::vector<DailyRow> daily;   // oldest first
    // Until when both windows, moving with the clock, keep these rows.
    std::chrono::system_clock::time_point heldUntil = std::chrono::system_clock::time_point::max();
};

// Both reads in one read transaction, so they show the same recordings.
Result<StationHistory> queryStationHistory(Db& db, const std::string& address);

// Up to `limit` of the station's kept day rows after day `after` (empty:
// from the first), oldest first; one read of its own per page.
Result<std::vector<DailyRow>> queryStationDaysPage(Db& db, const std::string& address, const std::string& after,
                                                   std::size_t limit);

// The two statements, for checking that they seek rather than scan.
extern const char* const kStationPricesOfAddress;
extern const char* const kStationDailyOfAddress;

// Per fuel, the stamp of the latest generation whose price differs from
// the generation before it (a price appearing or going counts; a price is
// one above 0), or none when no such change is in the rows. Rows oldest
// first, the station's own: a generation it is missing from is no change.
struct LastChanges {
    std::optional<std::string> regular;
    std::optional<std::string> super;
    std::optional<std::string> diesel;
};
LastChanges lastChanges(const std::vector<PriceRow>& rows);

}  // namespace vorlane
