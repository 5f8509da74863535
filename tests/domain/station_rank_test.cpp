/*
 * Checks a station's rank among the stations of its region, separately for regular, super and
 * diesel. The table test finds each station by address in the live list, passes it to
 * rankInRegion, and compares the three results as text.
 */
#include "domain/station_rank.hpp"

#include <gtest/gtest.h>

#include "support/stations.hpp"

using namespace vorlane;

namespace {

// std::to_string prints six decimals, so averages are compared to that precision and smaller
// rounding errors do not show.
std::string text(const std::optional<StationRank>& r) {
    if (!r) return "none";
    return std::to_string(r->rank) + "/" + std::to_string(r->of) + " " + r->region + " avg " +
           std::to_string(r->regionAvg);
}

TEST(StationRank, AmongTheLiveStationsOfItsRegionWithAPrice) {
    // Laval has five stations but four regular prices, as h has none: (150.9 + 149.9 + 150.9 +
    // 152.9) / 4 = 151.15. Rank 1 is the cheapest.
    const StationsResponse live{"2025-03-01T12:00:00Z",
                                {testStation("a", "Laval", 150.9, 170), testStation("b", "Laval", 149.9, 0, 160),
                                 testStation("c", "Laval", 150.9, 168), testStation("d", "Laval", 152.9),
                                 testStation("e", "Montréal", 140, 150, 150), testStation("f", "", 130),
                                 testStation("g", "Gaspésie", 160, 0, 0), testStation("h", "Laval", 0, 0, -1)}};
    struct Case {
        const char* address;
        const char* regular;
        const char* super;
        const char* diesel;
    } cases[] = {
        // Ties share the better rank; the next one counts both.
        {"a", "2/4 Laval avg 151.150000", "2/2 Laval avg 169.000000", "none"},
        {"c", "2/4 Laval avg 151.150000", "1/2 Laval avg 169.000000", "none"},
        {"b", "1/4 Laval avg 151.150000", "none", "1/1 Laval avg 160.000000"},
        {"d", "4/4 Laval avg 151.150000", "none", "none"},
        // The only station of its region, and one without a region.
        {"g", "1/1 Gaspésie avg 160.000000", "none", "none"},
        {"f", "none", "none", "none"},
        // No price (0 or negative): no rank, and no part in the others'.
        {"h", "none", "none", "none"},
    };
    for (const Case& c : cases) {
        const Station* s = findLiveStation(live, c.address);
        ASSERT_NE(s, nullptr) << c.address;
        StationRanks r = rankInRegion(live, *s);
        EXPECT_EQ(text(r.regular), c.regular) << c.address;
        EXPECT_EQ(text(r.super), c.super) << c.address;
        EXPECT_EQ(text(r.diesel), c.diesel) << c.address;
    }
}

// The address cannot tell the two apart, yet the second still counts in the region: its 140 puts
// the first at 2 of 2 and the average at 145.
TEST(StationRank, TheFirstStationOfASharedAddressIsTheLiveOne) {
    const StationsResponse live{"", {testStation("x", "Laval", 150), testStation("x", "Laval", 140)}};
    const Station* s = findLiveStation(live, "x");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Regular, 150);
    EXPECT_EQ(text(rankInRegion(live, *s).regular), "2/2 Laval avg 145.000000");
    // Addresses must match exactly; a trailing space is enough to miss.
    EXPECT_EQ(findLiveStation(live, "x "), nullptr);
}

}  // namespace
