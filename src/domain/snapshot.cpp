/*
 * Sums up one feed's station list, as a whole and per region, and writes the whole-list result as
 * JSON. Both computations hand their stations one at a time to the same kind of accumulator, which
 * then fills the aggregate columns of either record. Each average covers only the stations with a
 * price for that fuel, while the station count covers every station taken.
 */
#include "domain/snapshot.hpp"

#include <string_view>
#include <unordered_map>

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"

namespace vorlane {

namespace {

// 2^53 - 1: above any real price, and never written out.
constexpr double kMinStart = 9007199254740991.0;

struct acc {
    double regularSum = 0;
    double superSum = 0;
    double dieselSum = 0;
    std::int64_t regularCount = 0;
    std::int64_t superCount = 0;
    std::int64_t dieselCount = 0;
    double regularMin = kMinStart;
    double regularMax = 0;
    std::int64_t stationCount = 0;

    // "> 0" is false for NaN too, so such prices take no part.
    void take(const Station& s) {
        // Counted before any price test: regular prices 150, 0 and 170 give an average of 320 / 2
        // = 160, but a station count of 3.
        ++stationCount;
        if (s.Regular > 0) {
            regularSum += s.Regular;
            ++regularCount;
            if (s.Regular < regularMin) regularMin = s.Regular;
            if (s.Regular > regularMax) regularMax = s.Regular;
        }
        if (s.Super > 0) {
            superSum += s.Super;
            ++superCount;
        }
        if (s.Diesel > 0) {
            dieselSum += s.Diesel;
            ++dieselCount;
        }
    }

    template <class Out>
    void fill(Out& o) const {
        // Without this test an average would divide by zero and the minimum would show its start
        // value; the columns are left untouched instead.
        if (regularCount > 0) {
            o.RegularAvg = regularSum / static_cast<double>(regularCount);
            o.RegularMin = regularMin;
            o.RegularMax = regularMax;
        }
        if (superCount > 0) o.SuperAvg = superSum / static_cast<double>(superCount);
        if (dieselCount > 0) o.DieselAvg = dieselSum / static_cast<double>(dieselCount);
        o.StationCount = stationCount;
    }
};

}  // namespace

Snapshot computeSnapshot(const StationsResponse& response) {
    Snapshot out;
    // The fetch moment is taken before the stations are looked at.
    out.FetchedAt = nowUtc();
    out.GeneratedAt = response.LastUpdated;
    acc total;
    for (const Station& s : response.Stations) total.take(s);
    total.fill(out);
    return out;
}

std::vector<RegionSnapshot> computeRegionSnapshots(const StationsResponse& response) {
    // Keys view the response's own strings, which outlive this call.
    std::unordered_map<std::string_view, acc> regions;
    for (const Station& s : response.Stations) {
        if (s.Region.empty()) continue;
        regions[s.Region].take(s);
    }
    std::vector<RegionSnapshot> out;
    out.reserve(regions.size());
    // The map has no order of its own, so neither does the result: a caller must not rely on the
    // sequence of regions.
    for (const auto& [name, a] : regions) {
        RegionSnapshot r;
        r.GeneratedAt = response.LastUpdated;
        r.Region = std::string(name);
        a.fill(r);
        out.push_back(std::move(r));
    }
    return out;
}

void writeSnapshotJson(JsonWriter& w, const Snapshot& s) {
    w.beginObject();
    w.key("generatedAt");
    w.string(s.GeneratedAt);
    w.key("fetchedAt");
    w.string(s.FetchedAt);
    // The table sets both the keys and their order; a column without a price member is written as
    // an integer from its count.
    for (const AggregateColumn& c : kAggregateColumns) {
        w.key(c.key);
        if (c.price)
            w.number(s.*c.price);
        else
            w.integer(s.*c.count);
    }
    w.endObject();
}

}  // namespace vorlane
