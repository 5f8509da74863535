#pragma once
#include <map>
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

Result<DeltaMap> buildDeltas(Db& db);
// {} when empty; false if a value cannot be written as JSON.
bool encodeDeltas(const DeltaMap& deltas, std::string& out);
