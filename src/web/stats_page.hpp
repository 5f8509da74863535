#pragma once
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/region_list.hpp"
#include "store/series_cache.hpp"
#include "web/stats_fragments.hpp"
struct Templates;  // web/templates.hpp

Response handleStatsPage(const Request& req, Db& db, RegionList& regions, const Templates& tmpl);
// `fragments` keeps the all-history answers whose chart is summarised.
Response handleStatsContent(const Request& req, Db& db, SeriesCache& series, StatsFragments& fragments,
                            const Templates& tmpl);
