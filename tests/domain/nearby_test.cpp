#include "domain/nearby.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

using namespace vorlane;

namespace {

// The distance another way: the chord between the two points on the unit
// sphere, turned into its arc.
double chordKm(double lat1, double lng1, double lat2, double lng2) {
    const double r = std::numbers::pi / 180;
    auto xyz = [r](double lat, double lng) {
        return std::array<double, 3>{std::cos(lat * r) * std::cos(lng * r), std::cos(lat * r) * std::sin(lng * r),
                                     std::sin(lat * r)};
    };
    auto a = xyz(lat1, lng1), b = xyz(lat2, lng2);
    const double chord = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, chord / 2));
}

// Every station, every distance, one full sort.
std::vector<std::size_t> bruteForce(const std::vector<Station>& all, double lat, double lng, FuelPrice fuel,
                                    std::size_t n, double radius) {
    std::vector<std::size_t> in;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].*fuel > 0 && chordKm(lat, lng, all[i].Lat, all[i].Lng) <= radius) in.push_back(i);
    std::sort(in.begin(), in.end(), [&](std::size_t a, std::size_t b) {
        const double pa = all[a].*fuel, pb = all[b].*fuel;
        if (pa != pb) return pa < pb;
        const double da = chordKm(lat, lng, all[a].Lat, all[a].Lng), db = chordKm(lat, lng, all[b].Lat, all[b].Lng);
        if (da != db) return da < db;
        return a < b;
    });
    if (in.size() > n) in.resize(n);
    return in;
}

// Stations over southern Québec; prices from a few values, so equal prices
// are common and distance decides; some without super or diesel; a few
// pairs at the very same place with the same prices, where feed order decides.
std::vector<Station> province() {
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> lat(45.0, 49.0), lng(-79.5, -64.0);
    const double prices[] = {0, 149.9, 152.9, 152.9, 155.4, 158.9};
    std::uniform_int_distribution<int> pick(0, 5);
    std::vector<Station> out;
    for (int i = 0; i < 3000; ++i) {
        Station s;
        s.Address = std::to_string(i) + " rue Principale";
        s.Lat = lat(rng);
        s.Lng = lng(rng);
        s.Regular = prices[1 + pick(rng) % 5];
        s.Super = prices[pick(rng)];
        s.Diesel = prices[pick(rng)];
        out.push_back(s);
        if (i % 100 == 0) {
            s.Address += " (bis)";
            out.push_back(s);
        }
    }
    // Denser around two cities, as the real list is.
    for (auto [cLat, cLng] : {std::pair{45.50, -73.57}, std::pair{46.81, -71.21}}) {
        std::uniform_real_distribution<double> dLat(-0.15, 0.15), dLng(-0.2, 0.2);
        for (int i = 0; i < 300; ++i) {
            Station s;
            s.Address = std::to_string(i) + " boulevard " + std::to_string(cLat);
            s.Lat = cLat + dLat(rng);
            s.Lng = cLng + dLng(rng);
            s.Regular = prices[1 + pick(rng) % 5];
            s.Super = prices[pick(rng)];
            s.Diesel = prices[pick(rng)];
            out.push_back(s);
        }
    }
    // Either side of the antimeridian: a plain longitude difference would put them 360° apart.
    for (double l : {179.99, -179.99}) {
        Station s;
        s.Address = "date line " + std::to_string(l);
        s.Lat = 0;
        s.Lng = l;
        s.Regular = 150;
        out.push_back(s);
    }
    return out;
}

}  // namespace

TEST(Nearby, MatchesABruteForceReference) {
    const std::vector<Station> all = province();
    struct Case {
        const char* what;
        double lat, lng;
        FuelPrice fuel;
        std::size_t n;
        double radius;
        std::size_t least, most;  // stations found: the fixture means what the case says
    } cases[] = {
        {"Montréal, defaults", 45.50, -73.57, &Station::Regular, 10, 10, 10, 10},
        {"Québec, diesel, wide", 46.81, -71.21, &Station::Diesel, 50, 100, 50, 50},
        {"Gaspé, super, five", 48.83, -64.48, &Station::Super, 5, 100, 5, 5},
        {"all of a small circle", 45.55, -73.50, &Station::Super, 50, 3, 2, 49},
        {"one station", 46.0, -75.0, &Station::Regular, 1, 50, 1, 1},
        {"Hudson Bay: nobody", 58.0, -78.0, &Station::Regular, 10, 100, 0, 0},
        {"at the date line", 0, 180, &Station::Regular, 10, 5, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = cheapestNear(all, c.lat, c.lng, c.fuel, c.n, c.radius);
        auto want = bruteForce(all, c.lat, c.lng, c.fuel, c.n, c.radius);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_GE(got.size(), c.least);
        EXPECT_LE(got.size(), c.most);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].station, &all[want[i]])
                << i << ": " << got[i].station->Address << " for " << all[want[i]].Address;
            EXPECT_NEAR(got[i].km, chordKm(c.lat, c.lng, got[i].station->Lat, got[i].station->Lng), 1e-9);
        }
    }
}

TEST(Nearby, TheRadiusEdgeIsIncluded) {
    // Due north and due east of the point, each exactly at the radius.
    std::vector<Station> two(2);
    two[0].Lat = 46.2, two[0].Lng = -72.0, two[0].Regular = 150;
    two[1].Lat = 46.0, two[1].Lng = -71.7, two[1].Regular = 151;
    for (const Station& s : two) {
        const double edge = greatCircleKm(46.0, -72.0, s.Lat, s.Lng);
        EXPECT_EQ(cheapestNear({s}, 46.0, -72.0, &Station::Regular, 10, edge).size(), 1u) << s.Lat;
        EXPECT_EQ(cheapestNear({s}, 46.0, -72.0, &Station::Regular, 10, std::nextafter(edge, 0.0)).size(), 0u) << s.Lat;
    }
    // The mean radius the map uses: one degree of latitude is 111.195 km.
    EXPECT_NEAR(greatCircleKm(46.0, -72.0, 47.0, -72.0), 111.1951, 1e-4);
}
