#pragma once
// A station's price change over a window: its first and last recorded rows.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/shared_bytes.hpp"

// One station_prices row as read back.
struct PriceRow {
    std::string generatedAt;
    double regular = 0;
    double super = 0;
    double diesel = 0;
};

// The change of one station's prices over the last 48 hours.
struct StationDelta {
    std::optional<double> Regular;
    std::optional<double> Super;
    std::optional<double> Diesel;
    double ElapsedHours = 0;
};

// Address (bytes) -> delta; ordered, so its JSON keys come out sorted.
using DeltaMap = std::map<std::string, StationDelta>;

// The change from old to cur, or none (same timestamp text, or a timestamp
// that is not RFC 3339).
std::optional<StationDelta> deltaBetween(const PriceRow& old, const PriceRow& cur);

// {} when empty; false if a value cannot be written as JSON.
bool encodeDeltas(const DeltaMap& deltas, std::string& out);

// One computed map with its JSON, shared read-only by every reader until
// the window or the table changes.
struct DeltaSnapshot {
    DeltaMap map;
    std::shared_ptr<const SharedBytes> body;  // the map's JSON and a line feed, as the API answers it
    bool encoded = true;                      // false: a value could not be written as JSON
    std::string_view json() const {
        std::string_view b = body->plain();
        return b.substr(0, b.empty() ? 0 : b.size() - 1);
    }
};

std::shared_ptr<const DeltaSnapshot> makeDeltaSnapshot(DeltaMap map);

class JsonWriter;
void writeStationDeltaJson(JsonWriter& w, const StationDelta& d);
