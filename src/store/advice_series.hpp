#pragma once
// The regular averages the advice reads: the fleet's and every region's
// over the last kAdviceHistorySeconds of their table, kept between
// recordings so that each one reads only the rows it added.
#include <map>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/advice.hpp"
#include "store/db.hpp"

namespace vorlane {

struct AdviceSeries {
    std::vector<PricePoint> points;  // oldest first
    std::string latestStamp;         // generated_at of the newest point, as stored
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
