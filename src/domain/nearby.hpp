#pragma once
// The cheapest stations around a point, by the rules of the map's "Autour
// de moi": great-circle distance on a sphere of the Earth's mean radius,
// a price above 0 for the fuel, within the radius (its edge included), by
// price, then distance, then feed order.
#include <cstddef>
#include <vector>

#include "domain/station.hpp"

namespace vorlane {

inline constexpr double kEarthRadiusKm = 6371.0088;

// Haversine distance between two points in degrees.
double greatCircleKm(double lat1, double lng1, double lat2, double lng2);

// Station::Regular, Super or Diesel.
using FuelPrice = double Station::*;

struct NearStation {
    const Station* station;
    double km;
};

// At most n stations, cheapest first.
std::vector<NearStation> cheapestNear(const std::vector<Station>& stations, double lat, double lng, FuelPrice fuel,
                                      std::size_t n, double radiusKm);

}  // namespace vorlane
