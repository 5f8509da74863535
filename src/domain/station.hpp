#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// One station as the rest of the system sees it; field order is JSON order.
struct Station {
    std::string Name;
    std::string Brand;
    std::string Address;
    std::string Region;
    std::string PostalCode;
    double Lat = 0;
    double Lng = 0;
    double Regular = 0;
    double Super = 0;   // 0 = none
    double Diesel = 0;  // 0 = none

    bool operator==(const Station&) const = default;
};

// One parsed feed generation; never changed once built.
struct StationsResponse {
    std::string LastUpdated;  // the feed's generated_at, unchanged; may be empty
    std::vector<Station> Stations;

    bool operator==(const StationsResponse&) const = default;
};

class JsonWriter;
void writeStationJson(JsonWriter& w, const Station& s);
// Its keys and values alone, for an object that adds keys of its own.
void writeStationFields(JsonWriter& w, const Station& s);
// The station list alone: an array, or null when empty.
bool encodeStationList(const std::vector<Station>& stations, std::string& out);
// The response object around an already encoded station list.
std::string stationsResponseJson(std::string_view lastUpdated, std::string_view stationListJson);

}  // namespace vorlane
