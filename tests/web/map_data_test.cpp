#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/stations.hpp"
#include "web/map_data.hpp"

using namespace vorlane;

namespace {

// The texts JavaScript's pct.toFixed(2) gives, trailing zeros dropped; none
// where the map shows no change.
TEST(MapData, ChangesAsTheMapShowsThem) {
    struct Case {
        double pct;
        const char* want;  // nullptr: not shown
    };
    const Case cases[] = {
        {2, "2"},
        {-1, "-1"},
        {12.3, "12.3"},
        {-0.6060606060606061, "-0.61"},
        {0.05, "0.05"},
        {-0.05, "-0.05"},
        {0.04999999, nullptr},
        {-0.04999999, nullptr},
        {0, nullptr},
        // An exact half goes away from zero; a double just under it does not.
        {0.125, "0.13"},
        {-0.125, "-0.13"},
        {0.12499999999999999, "0.12"},
        {1.005, "1"},     // the double is 1.00499999…
        {99.995, "100"},  // the double is 99.99500000…05
        {-99.999, "-100"},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        const bool shown = appendShownChange(out, c.pct);
        EXPECT_EQ(shown, c.want != nullptr) << c.pct;
        if (c.want) {
            EXPECT_EQ(out, c.want) << c.pct;
        } else {
            EXPECT_EQ(out, "") << c.pct;
        }
    }
}

// The hours beside a change: 0 under an hour, the nearest whole hour (a half
// up), at most 24; a station whose fuels show no change has no row.
TEST(MapData, ChangeRowsByPlaceWithShownHours) {
    const std::vector<Station> stations = {testStation("a", "Laval", 150), testStation("b", "Laval", 150),
                                           testStation("c", "Laval", 150), testStation("d", "Laval", 150),
                                           testStation("e", "Laval", 150), testStation("f", "Laval", 150)};
    DeltaMap deltas;
    deltas["a"] = {1.0, std::nullopt, std::nullopt, 0.99};
    deltas["b"] = {std::nullopt, -2.5, std::nullopt, 1.0};
    deltas["c"] = {0.01, std::nullopt, -0.0, 2.5};  // shows nothing
    deltas["d"] = {std::nullopt, std::nullopt, 3.0, 2.4999};
    deltas["e"] = {1.0, 1.0, 1.0, 47.9};
    deltas["gone"] = {5.0, 5.0, 5.0, 1};  // not in the live list
    std::string out;
    ASSERT_TRUE(encodeMapChanges(stations, deltas, out));
    EXPECT_EQ(out, "[[0,1,null,null,0],[1,null,-2.5,null,1],[3,null,null,3,2],[4,1,1,1,24]]");
}

TEST(MapData, StationRowsOverBrandAndRegionTables) {
    Station a = testStation("1 rue A", "Laval", 150.9);
    a.Name = "A";
    a.Brand = "Shell";
    a.PostalCode = "H7A 1A1";
    a.Lat = 45.5;
    a.Lng = -73.75;
    a.Super = 0;  // no super
    a.Diesel = 170.1;
    Station b = a;
    b.Address = "2 rue B";
    b.Region = "";
    Station c = a;
    c.Brand = "Esso";
    std::string out;
    ASSERT_TRUE(encodeMapStations({a, b, c}, out));
    EXPECT_EQ(out, R"({"b":["Shell","Esso"],"r":["Laval",""],"s":[)"
                   R"(["A",0,"1 rue A",0,"H7A 1A1",45.5,-73.75,150.9,0,170.1],)"
                   R"(["A",0,"2 rue B",1,"H7A 1A1",45.5,-73.75,150.9,0,170.1],)"
                   R"(["A",1,"1 rue A",0,"H7A 1A1",45.5,-73.75,150.9,0,170.1]]})");
    Station bad = a;
    bad.Lat = std::nan("");
    out.clear();
    EXPECT_FALSE(encodeMapStations({bad}, out));
}

}  // namespace
