/*
 * Ranks a station's price within its region, with one pass over the live list for each fuel, and
 * looks a station up by address with a linear scan.
 */
#include "domain/station_rank.hpp"

namespace vorlane {

namespace {

std::optional<StationRank> rankBy(const StationsResponse& live, const Station& station, double Station::*fuel) {
    const double mine = station.*fuel;
    // "> 0" is false for NaN too: such prices take no part.
    if (!(mine > 0) || station.Region.empty()) return std::nullopt;
    StationRank r;
    r.region = station.Region;
    double sum = 0;
    std::int64_t cheaper = 0;
    // The station itself takes part when it is in the list, so its own price counts in the
    // average.
    for (const Station& s : live.Stations) {
        const double p = s.*fuel;
        if (s.Region != station.Region || !(p > 0)) continue;
        ++r.of;
        sum += p;
        if (p < mine) ++cheaper;
    }
    if (r.of == 0) return std::nullopt;  // a station that is not in the list
    // Only strictly lower prices count: among 150, 150 and 160 the ranks are 1, 1 and 3.
    r.rank = cheaper + 1;
    r.regionAvg = sum / static_cast<double>(r.of);
    return r;
}

}  // namespace

StationRanks rankInRegion(const StationsResponse& live, const Station& station) {
    return StationRanks{rankBy(live, station, &Station::Regular), rankBy(live, station, &Station::Super),
                        rankBy(live, station, &Station::Diesel)};
}

// The pointer leads into live's own list and must not outlive it.
const Station* findLiveStation(const StationsResponse& live, const std::string& address) {
    for (const Station& s : live.Stations)
        if (s.Address == address) return &s;
    return nullptr;
}

}  // namespace vorlane
