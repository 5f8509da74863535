#pragma once
#include <string>
#include <vector>

#include "domain/aggregate_columns.hpp"
#include "domain/station.hpp"

namespace vorlane {

// Fleet-wide aggregate of one generation; also the record history is read
// back in (with an empty FetchedAt for a region's series).
struct Snapshot : Aggregates {
    std::string GeneratedAt;
    std::string FetchedAt;
};

struct RegionSnapshot : Aggregates {
    std::string GeneratedAt;
    std::string Region;
};

Snapshot computeSnapshot(const StationsResponse& response);
std::vector<RegionSnapshot> computeRegionSnapshots(const StationsResponse& response);

class JsonWriter;
void writeSnapshotJson(JsonWriter& w, const Snapshot& s);

}  // namespace vorlane
