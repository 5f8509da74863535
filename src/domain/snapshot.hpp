#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "domain/station.hpp"

namespace vorlane {

// Fleet-wide aggregate of one generation; also the record history is read
// back in (with an empty FetchedAt for a region's series).
struct Snapshot {
    std::string GeneratedAt;
    std::string FetchedAt;
    double RegularAvg = 0;
    double RegularMin = 0;
    double RegularMax = 0;
    double SuperAvg = 0;
    double DieselAvg = 0;
    std::int64_t StationCount = 0;
};

struct RegionSnapshot {
    std::string GeneratedAt;
    std::string Region;
    double RegularAvg = 0;
    double RegularMin = 0;
    double RegularMax = 0;
    double SuperAvg = 0;
    double DieselAvg = 0;
    std::int64_t StationCount = 0;
};

Snapshot computeSnapshot(const StationsResponse& response);
std::vector<RegionSnapshot> computeRegionSnapshots(const StationsResponse& response);

class JsonWriter;
void writeSnapshotJson(JsonWriter& w, const Snapshot& s);

}  // namespace vorlane
