#include "domain/nearby.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlane {

namespace {
constexpr double kRad = std::numbers::pi / 180;
}  // namespace

double greatCircleKm(double lat1, double lng1, double lat2, double lng2) {
    const double dLat = (lat2 - lat1) * kRad;
    const double dLng = (lng2 - lng1) * kRad;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLng / 2) * std::sin(dLng / 2);
    return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::vector<NearStation> cheapestNear(const std::vector<Station>& stations, double lat, double lng, FuelPrice fuel,
                                      std::size_t n, double radiusKm) {
    // The distance is never below the latitude difference's arc, so most of
    // the province is left out before any trigonometry; the margin keeps a
    // station right on the edge for the exact test.
    const double maxLatDelta = radiusKm / (kEarthRadiusKm * kRad) + 1e-9;
    std::vector<NearStation> found;
    for (const Station& s : stations) {
        if (!(s.*fuel > 0) || std::abs(s.Lat - lat) > maxLatDelta) continue;
        const double km = greatCircleKm(lat, lng, s.Lat, s.Lng);
        if (km <= radiusKm) found.push_back({&s, km});
    }
    // Addresses in the vector follow feed order: the last tie-break.
    auto cheaper = [fuel](const NearStation& a, const NearStation& b) {
        if (a.station->*fuel != b.station->*fuel) return a.station->*fuel < b.station->*fuel;
        if (a.km != b.km) return a.km < b.km;
        return a.station < b.station;
    };
    const std::size_t keep = std::min(n, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(), cheaper);
    found.resize(keep);
    return found;
}

}  // namespace vorlane
