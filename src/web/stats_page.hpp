#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/single_flight.hpp"
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/series_cache.hpp"
struct Templates;  // web/templates.hpp

// Rendered content fragments, one per period, region and series: everyone
// who asks while one is rendered, and until its series changes (a recording,
// or a window start passing its oldest row), shares it. All history ("Tout")
// is what this is for: its fragment is as large as the whole series. A
// failed render is not kept (each caller answers its own).
class StatsPageCache {
public:
    Response render(const std::string& key, std::uint64_t writeSeq, const std::shared_ptr<const SnapshotSeries>& series,
                    const std::function<Response()>& render);
    std::uint64_t builds() const { return pages_.builds(); }

private:
    struct Page {
        Response response;
        std::weak_ptr<const SnapshotSeries> from;  // not kept alive by the page
    };
    static std::size_t bytes(const Page& p) { return sizeof p + p.response.bodyView().size(); }
    SingleFlight<Page> pages_{std::size_t(64) << 20, bytes};
};

Response handleStatsPage(const Request& req, Db& db, const Templates& tmpl);
Response handleStatsContent(const Request& req, Db& db, SeriesCache& series, StatsPageCache& pages,
                            const Templates& tmpl);
