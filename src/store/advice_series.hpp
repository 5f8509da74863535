#pragma once
// The regular averages the advice reads: the fleet's and every region's
// over the last kAdviceHistorySeconds of their table, kept between
// recordings so that each one reads only the rows it added.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/advice.hpp"
#include "store/db.hpp"

namespace vorlane {

// One series, oldest first, kept as seconds after `base` beside the
// averages: 12 bytes a point instead of PricePoint's 16 (18 series of 21
// weeks of five-minute rows are 760,000 points, kept between recordings).
struct AdviceSeries {
    std::int64_t base = 0;              // UTC seconds of the first point ever added
    std::vector<std::int32_t> offsets;  // seconds after base
    std::vector<double> averages;       // ¢/L
    std::string latestStamp;            // generated_at of the newest point, as stored

    std::size_t size() const { return offsets.size(); }
    // The points as the advice reads them.
    std::vector<PricePoint> points() const;
};

struct AdviceSeriesSet {
    // Keyed by region; the fleet (the province) under the empty name.
    std::map<std::string, AdviceSeries> byRegion;
    std::string fleetNewest, regionsNewest;  // newest generated_at read from each table
};

// Reads the rows newer than the set holds (the whole window when it holds
// none), then drops the points that left the window. Rows without a price
// or with an unreadable stamp are left out. On failure the set is emptied.
Status updateAdviceSeries(Db& db, AdviceSeriesSet& set);

}  // namespace vorlane
