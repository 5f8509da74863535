#pragma once
// The map page's two data blocks in their compact page format (README,
// "Map page data"): the live stations as rows over tables of brands and
// regions, and the price changes only as the map shows them.
#include <string>
#include <vector>

#include "domain/station.hpp"
#include "domain/station_delta.hpp"

namespace vorlane {

// {"b":[brands],"r":[regions],"s":[[name,brand#,address,region#,postalCode,lat,lng,regular,super,diesel],...]}
// False if a value cannot be written as JSON.
bool encodeMapStations(const std::vector<Station>& stations, std::string& out);

// [[station#,regular,super,diesel,hours],...]: a row per station (by its
// place in the list) that has a change the map shows.
bool encodeMapChanges(const std::vector<Station>& stations, const DeltaMap& deltas, std::string& out);

// A change as the map shows it: to the hundredth, rounded as JavaScript's
// toFixed(2) does (halves away from zero, on the double's exact value),
// without trailing zeros. Nothing for changes under 0.05 % either way.
bool appendShownChange(std::string& out, double pct);

}  // namespace vorlane
