#pragma once
// A station's price change over a window: its first and last recorded rows.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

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

// The price changes over one window, shared read-only by every reader.
// They stay the same until a recording, or until the window's start passes
// `oldest`, the earliest first row they were made from (empty: no row).
struct PriceChanges {
    DeltaMap map;
    std::string oldest;
};

class JsonWriter;
void writeStationDeltaJson(JsonWriter& w, const StationDelta& d);

}  // namespace vorlane
