#pragma once
// Where a live station stands among the live stations of its region.
#include <cstdint>
#include <optional>
#include <string>

#include "domain/station.hpp"

namespace vorlane {

struct StationRank {
    std::int64_t rank = 0;  // 1 = cheapest; equal prices share the better rank
    std::int64_t of = 0;    // stations of the region with a price for the fuel
    std::string region;
    double regionAvg = 0;  // their average price
};

// Per fuel, none when the station has no price for it or no region.
struct StationRanks {
    std::optional<StationRank> regular;
    std::optional<StationRank> super;
    std::optional<StationRank> diesel;
};

StationRanks rankInRegion(const StationsResponse& live, const Station& station);

// The live station at this address: the first in feed order, as the
// recording keeps the first one's prices. Null when none.
const Station* findLiveStation(const StationsResponse& live, const std::string& address);

}  // namespace vorlane
