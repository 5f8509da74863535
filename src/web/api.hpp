#pragma once
// The JSON API; every method gets the same answer.
#include <memory>
#include <optional>

#include "domain/generation.hpp"
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
#include "store/region_list.hpp"
#include "store/series_cache.hpp"

// The live list: null until the first successful poll.
Response handleStations(const Request& req, const std::shared_ptr<const Generation>& live);
Response handleStats(const Request& req, Db& db, SeriesCache& series);
Response handleRegions(const Request& req, Db& db, RegionList& regions);
// The kept list's answer, when it still holds; never reads.
std::optional<Response> cachedRegions(const Request& req, const Db& db, RegionList& regions);
Response handleRegionStats(const Request& req, Db& db, SeriesCache& series);
Response handleStationDeltas(const Request& req, Db& db, DeltaCache& deltas);
