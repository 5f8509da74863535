#pragma once
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/series_cache.hpp"
struct Templates;  // web/templates.hpp

Response handleStatsPage(const Request& req, Db& db, const Templates& tmpl);
Response handleStatsContent(const Request& req, Db& db, SeriesCache& series, const Templates& tmpl);
