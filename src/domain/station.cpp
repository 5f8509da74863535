/*
 * Encodes stations as JSON, one by one, as a list, or inside the response object. The list and the
 * object around it are made separately, so text encoded once can be wrapped again without visiting
 * the stations.
 */
#include "domain/station.hpp"

#include "common/json_writer.hpp"

namespace vorlane {

void writeStationJson(JsonWriter& w, const Station& s) {
    w.beginObject();
    writeStationFields(w, s);
    w.endObject();
}

void writeStationFields(JsonWriter& w, const Station& s) {
    w.key("name");
    w.string(s.Name);
    w.key("brand");
    w.string(s.Brand);
    w.key("address");
    w.string(s.Address);
    w.key("region");
    w.string(s.Region);
    w.key("postalCode");
    w.string(s.PostalCode);
    w.key("lat");
    w.number(s.Lat);
    w.key("lng");
    w.number(s.Lng);
    w.key("regular");
    w.number(s.Regular);
    w.key("super");
    w.number(s.Super);
    w.key("diesel");
    w.number(s.Diesel);
}

bool encodeStationList(const std::vector<Station>& stations, std::string& out) {
    if (stations.empty()) {
        // Appended, like the array below: what out already holds stays in front.
        out.append("null");
        return true;
    }
    // A guess of 220 bytes a station, so 1000 stations reserve 220,000; longer ones only make the
    // string grow.
    out.reserve(out.size() + stations.size() * 220);
    JsonWriter w(out);
    w.beginArray();
    for (const Station& s : stations) writeStationJson(w, s);
    w.endArray();
    return w.good();
}

std::string stationsResponseJson(std::string_view lastUpdated, std::string_view stationListJson) {
    std::string out;
    out.reserve(stationListJson.size() + lastUpdated.size() + 40);
    out.append("{\"lastUpdated\":");
    appendJsonString(out, lastUpdated);
    // Spliced in unchecked, so it must already be valid JSON.
    out.append(",\"stations\":").append(stationListJson).push_back('}');
    return out;
}

}  // namespace vorlane
