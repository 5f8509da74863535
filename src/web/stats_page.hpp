#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/single_flight.hpp"
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/series_cache.hpp"
struct Templates;  // web/templates.hpp

// The all-history content fragments ("Tout"), kept between recordings like
// their series: one render per region and write sequence, shared by everyone
// who asks meanwhile. A failed render is not kept (each caller answers its own).
class StatsPageCache {
public:
    Response allTime(const std::string& region, std::uint64_t writeSeq, const std::function<Response()>& render);
    std::uint64_t builds() const { return pages_.builds(); }

private:
    static std::size_t bytes(const Response& r) { return r.bodyView().size(); }
    SingleFlight<Response> pages_{std::size_t(64) << 20, bytes};
};

Response handleStatsPage(const Request& req, Db& db, const Templates& tmpl);
Response handleStatsContent(const Request& req, Db& db, SeriesCache& series, StatsPageCache& pages,
                            const Templates& tmpl);
