/*
 * Checks how a list of stations becomes fleet and region figures, and how snapshots are written as
 * JSON. The st helper builds the stations, and expectAgg compares a result of either kind with one
 * Agg of expected numbers. A price takes part only when it is above zero, but a station without
 * one still counts as a station. Stations without a region count for the fleet and form no region
 * of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "domain/snapshot.hpp"
#include "support/store_reads.hpp"

using namespace vorlane;

namespace {

Station st(const std::string& region, double regular, double super = 0, double diesel = 0) {
    Station s;
    s.Name = "S";
    s.Region = region;
    s.Lat = 46.8;
    s.Lng = -71.2;
    s.Regular = regular;
    s.Super = super;
    s.Diesel = diesel;
    return s;
}

// The cases fill this by position, so the order of the fields matters. An average of 0 means that
// no station had that price.
struct Agg {
    double regularAvg, regularMin, regularMax, superAvg, dieselAvg;
    std::int64_t count;
};

// A template, because Snapshot and RegionSnapshot share these field names. Averages come from a
// division and get a little rounding slack; minimum and maximum are prices taken from the list and
// must match exactly.
template <class T>
void expectAgg(const T& got, const Agg& want, const std::string& what) {
    EXPECT_DOUBLE_EQ(got.RegularAvg, want.regularAvg) << what;
    EXPECT_EQ(got.RegularMin, want.regularMin) << what;
    EXPECT_EQ(got.RegularMax, want.regularMax) << what;
    EXPECT_DOUBLE_EQ(got.SuperAvg, want.superAvg) << what;
    EXPECT_DOUBLE_EQ(got.DieselAvg, want.dieselAvg) << what;
    EXPECT_EQ(got.StationCount, want.count) << what;
}

struct FleetCase {
    const char* what;
    std::vector<Station> stations;
    Agg want;
};

TEST(ComputeSnapshot, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Averages divide by the stations that have the price: diesel 170, 0, 190 gives 180, not 120.
    // One NaN added to a sum would turn the whole average into NaN, so it has to be left out.
    const FleetCase cases[] = {
        {"empty list", {}, {0, 0, 0, 0, 0, 0}},
        {"150, 160, 170", {st("A", 150), st("A", 160), st("B", 170)}, {160, 150, 170, 0, 0, 3}},
        {"one station", {st("A", 153.9, 170.9, 180.9)}, {153.9, 153.9, 153.9, 170.9, 180.9, 1}},
        {"no regular price", {st("A", 0, 170), st("A", -3)}, {0, 0, 0, 170, 0, 2}},
        {"super 0, 0, 180", {st("A", 150, 0), st("A", 150, 0), st("A", 150, 180)}, {150, 150, 150, 180, 0, 3}},
        {"diesel on some",
         {st("A", 150, 0, 170), st("A", 160, 0, 0), st("A", 170, 0, 190)},
         {160, 150, 170, 0, 180, 3}},
        {"min and max in any order", {st("A", 170), st("A", 150), st("A", 160)}, {160, 150, 170, 0, 0, 3}},
        {"NaN and negatives take no part", {st("A", nan, nan, nan), st("A", 150, -1, -1)}, {150, 150, 150, 0, 0, 2}},
        {"stations without region count", {st("", 150), st("A", 170)}, {160, 150, 170, 0, 0, 2}},
    };
    for (const FleetCase& c : cases) {
        StationsResponse r;
        r.LastUpdated = "2026-04-04T18:15:00Z";
        r.Stations = c.stations;
        Snapshot s = computeSnapshot(r);
        EXPECT_EQ(s.GeneratedAt, "2026-04-04T18:15:00Z") << c.what;
        expectAgg(s, c.want, c.what);
    }
}

TEST(ComputeSnapshot, FetchedAtIsNowInUtcSeconds) {
    std::string before = nowUtc();
    Snapshot s = computeSnapshot(StationsResponse{});
    std::string after = nowUtc();
    // Ends the test on a wrong length, since back() must not be called on an empty string.
    ASSERT_EQ(s.FetchedAt.size(), 20u) << s.FetchedAt;
    EXPECT_EQ(s.FetchedAt.back(), 'Z');
    EXPECT_TRUE(parseRfc3339(s.FetchedAt)) << s.FetchedAt;
    // Timestamps of one fixed UTC layout sort as text in time order, so comparing strings is
    // enough.
    EXPECT_LE(before, s.FetchedAt);
    EXPECT_LE(s.FetchedAt, after);
    EXPECT_EQ(s.GeneratedAt, "");
}

TEST(ComputeRegionSnapshots, Table) {
    StationsResponse r;
    r.LastUpdated = "gen";
    // The city name is split after its escapes because a hex escape takes in every hex digit that
    // follows, and the next letter, a, is one.
    r.Stations = {
        st("Montr\xC3\xA9"
           "al",
           150, 170, 180),
        st("Montr\xC3\xA9"
           "al",
           160, 0, 190),
        st("Montr\xC3\xA9"
           "al",
           170, 180),
        st("Laval", 155),          // no super, no diesel
        st("laval", 165, 0, 175),  // letter case makes another region
        st("Laval ", 145),         // so does a trailing space
        st("", 999, 999, 999),
        st("", 100),           // no region: fleet only
        st("Estrie", 0, 175),  // no regular price in the region
    };
    std::vector<RegionSnapshot> got = computeRegionSnapshots(r);

    // Keyed by name, so the order of the result is left open. The first region's super average is
    // (170 + 180) / 2 = 175, as its station at 0 is left out.
    std::map<std::string, Agg> want = {
        {"Montr\xC3\xA9"
         "al",
         {160, 150, 170, 175, 185, 3}},
        {"Laval", {155, 155, 155, 0, 0, 1}},
        {"laval", {165, 165, 165, 0, 175, 1}},
        {"Laval ", {145, 145, 145, 0, 0, 1}},
        {"Estrie", {0, 0, 0, 175, 0, 1}},
    };
    ASSERT_EQ(got.size(), want.size());
    std::int64_t sum = 0;
    for (const RegionSnapshot& g : got) {
        // Has to come before want[g.Region], which would insert an empty entry for an unknown
        // name. Since regions already seen are erased, a repeated one also stops here.
        ASSERT_TRUE(want.count(g.Region)) << "unexpected region \"" << g.Region << "\"";
        EXPECT_EQ(g.GeneratedAt, "gen");
        expectAgg(g, want[g.Region], g.Region);
        want.erase(g.Region);  // each region once
        sum += g.StationCount;
    }
    // The regions hold 3 + 1 + 1 + 1 + 1 = 7 stations; the 2 without a region bring the fleet to
    // 9.
    EXPECT_EQ(computeSnapshot(r).StationCount, sum + 2);
}

TEST(ComputeRegionSnapshots, EmptyList) {
    EXPECT_TRUE(computeRegionSnapshots(StationsResponse{}).empty());
    StationsResponse onlyUnnamed;
    onlyUnnamed.Stations = {st("", 150)};
    EXPECT_TRUE(computeRegionSnapshots(onlyUnnamed).empty());
}

TEST(SnapshotJson, KeysInOrderAndNullForEmpty) {
    Snapshot s;
    s.GeneratedAt = "2026-04-04T18:15:00Z";
    s.FetchedAt = "2026-04-04T18:18:29Z";
    s.RegularAvg = 160.25;
    s.RegularMin = 150;
    s.RegularMax = 170.9;
    s.SuperAvg = 0;
    s.DieselAvg = 1e21;
    s.StationCount = 2400;
    std::string one;
    JsonWriter w(one);
    writeSnapshotJson(w, s);
    EXPECT_EQ(one, R"({"generatedAt":"2026-04-04T18:15:00Z","fetchedAt":"2026-04-04T18:18:29Z","regularAvg":160.25,)"
                   R"("regularMin":150,"regularMax":170.9,"superAvg":0,"dieselAvg":1e+21,"stationCount":2400})");

    std::string list;
    ASSERT_TRUE(encodeSnapshots({s, Snapshot{}}, list));
    EXPECT_EQ(list,
              "[" + one +
                  R"(,{"generatedAt":"","fetchedAt":"","regularAvg":0,"regularMin":0,"regularMax":0,"superAvg":0,)"
                  R"("dieselAvg":0,"stationCount":0}])");

    // An empty list is written as null, not as an empty array.
    std::string empty;
    ASSERT_TRUE(encodeSnapshots({}, empty));
    EXPECT_EQ(empty, "null");

    // JSON has no infinity, so encoding must report failure.
    Snapshot bad;
    bad.RegularAvg = std::numeric_limits<double>::infinity();
    std::string unused;
    EXPECT_FALSE(encodeSnapshots({bad}, unused));
}

}  // namespace
