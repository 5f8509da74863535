#pragma once
#include <map>
#include <memory>
#include <string_view>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "store/db.hpp"

// The change of one station's prices over the last 48 hours.
struct StationDelta {
    std::optional<double> Regular;
    std::optional<double> Super;
    std::optional<double> Diesel;
    double ElapsedHours = 0;
};

// Address (bytes) -> delta; ordered, so its JSON keys come out sorted.
using DeltaMap = std::map<std::string, StationDelta>;

// One computed map with its JSON, shared read-only by every reader until
// the window or the table changes.
struct DeltaSnapshot {
    DeltaMap map;
    std::string body;      // the map's JSON and a line feed, as the API answers it
    bool encoded = true;   // false: a value could not be written as JSON
    std::string_view json() const { return std::string_view(body).substr(0, body.empty() ? 0 : body.size() - 1); }
};

std::shared_ptr<const DeltaSnapshot> makeDeltaSnapshot(DeltaMap map);

Result<DeltaMap> buildDeltas(Db& db);
// The same, without copying: the pointer stays the same while nothing changed.
Result<std::shared_ptr<const DeltaSnapshot>> buildDeltasShared(Db& db);
// The kept map when it is still exact, without waiting or reading (else null).
std::shared_ptr<const DeltaSnapshot> peekDeltas(Db& db);
// {} when empty; false if a value cannot be written as JSON.
bool encodeDeltas(const DeltaMap& deltas, std::string& out);
