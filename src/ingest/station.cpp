/*
 * Turns a station list into one JSON object in the caller's string. A single JsonWriter is shared
 * by the nested calls, and only its state at the end decides the result.
 */
#include "ingest/station.hpp"

#include "common/json_writer.hpp"

void writeStationJson(JsonWriter& w, const Station& s) {
    w.beginObject();
    w.key("name"); w.string(s.Name);
    w.key("brand"); w.string(s.Brand);
    w.key("address"); w.string(s.Address);
    w.key("region"); w.string(s.Region);
    w.key("postalCode"); w.string(s.PostalCode);
    w.key("lat"); w.number(s.Lat);
    w.key("lng"); w.number(s.Lng);
    w.key("regular"); w.number(s.Regular);
    w.key("super"); w.number(s.Super);
    w.key("diesel"); w.number(s.Diesel);
    w.endObject();
}

bool encodeStationsResponse(const StationsResponse& r, std::string& out) {
    out.reserve(out.size() + 64 + r.Stations.size() * 220);
    JsonWriter w(out);
    w.beginObject();
    w.key("lastUpdated");
    w.string(r.LastUpdated);
    w.key("stations");
    // A response without stations carries null, not [], so a reader of the JSON has to accept both
    // forms.
    if (r.Stations.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const Station& s : r.Stations) writeStationJson(w, s);
        w.endArray();
    }
    w.endObject();
    return w.good();
}
