#pragma once
// The measures recorded for each generation, fleet-wide and per region, and
// the one list of their columns: the tables, the queries, the binding, the
// JSON and CSV keys and the chart's summary are all made from it.
#include <cstdint>
#include <string_view>

namespace vorlane {

struct Aggregates {
    double RegularAvg = 0;
    double RegularMin = 0;
    double RegularMax = 0;
    double SuperAvg = 0;
    double DieselAvg = 0;
    std::int64_t StationCount = 0;
};

// How a span of the chart's records folds one column (prices of 0 or less
// are missing values and take no part).
enum class SpanFold { mean, lowest, highest, last };

struct AggregateColumn {
    std::string_view column;                    // in the tables snapshots and region_snapshots
    std::string_view key;                       // in JSON objects and CSV headers
    std::string_view name;                      // in page templates
    double Aggregates::*price = nullptr;        // a price in ¢/L, stored as REAL...
    std::int64_t Aggregates::*count = nullptr;  // ...or a count, stored as INTEGER
    SpanFold fold = SpanFold::last;
    // The schema step that made the column: a column added later comes with a
    // step of its own that adds it to both tables.
    int step = 1;
};

// In the order of the tables' columns, the JSON objects and the CSV rows.
inline constexpr AggregateColumn kAggregateColumns[] = {
    {"regular_avg", "regularAvg", "RegularAvg", &Aggregates::RegularAvg, nullptr, SpanFold::mean},
    {"regular_min", "regularMin", "RegularMin", &Aggregates::RegularMin, nullptr, SpanFold::lowest},
    {"regular_max", "regularMax", "RegularMax", &Aggregates::RegularMax, nullptr, SpanFold::highest},
    {"super_avg", "superAvg", "SuperAvg", &Aggregates::SuperAvg, nullptr, SpanFold::mean},
    {"diesel_avg", "dieselAvg", "DieselAvg", &Aggregates::DieselAvg, nullptr, SpanFold::mean},
    {"station_count", "stationCount", "StationCount", nullptr, &Aggregates::StationCount, SpanFold::last},
};

// Each column is a price or a count, and a count folds as its span's last record.
static_assert([] {
    for (const AggregateColumn& c : kAggregateColumns)
        if (!c.price == !c.count || (c.count && c.fold != SpanFold::last)) return false;
    return true;
}());

}  // namespace vorlane
