#include "web/map_page.hpp"

#include <mutex>
#include <span>

#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "web/map_data.hpp"
#include "web/page_format.hpp"
#include "web/templates.hpp"

namespace vorlane {

namespace {

// The record the map templates read.
struct mapPageData {
    std::string Page = "map";
    std::string StationsJSON;  // trusted script text
    std::string DeltasJSON;    // trusted script text
    std::span<const std::string> Regions;
    std::string LastUpdated;
    std::string GeneratedAt;  // the feed's own stamp, for the page kept offline to say how old it is
    std::int64_t StationCount = 0;
};

constexpr std::size_t kStationsSlot = 0;
constexpr std::size_t kDeltasSlot = 1;

TemplateData toData(const mapPageData& p) {
    TemplateData d = pageRecord(p.Page);
    d.set("StationsJSON", verbatimSlot(kStationsSlot));
    d.set("DeltasJSON", verbatimSlot(kDeltasSlot));
    TemplateData regions{TemplateData::type::list};
    for (const std::string& r : p.Regions) regions.push_back(r);
    d.set("Regions", regions);
    d.set("LastUpdated", p.LastUpdated);
    d.set("GeneratedAt", p.GeneratedAt);
    d.set("StationCount", std::to_string(p.StationCount));
    return d;
}

}  // namespace

Response handleMapPage(const Params& p, const Sources& s) {
    mapPageData page;
    std::shared_ptr<const PriceChanges> changes;
    bool degraded = false;  // drawn without the price changes

    // Held to the end: the record views its JSON and regions.
    const std::shared_ptr<const Generation>& gen = s.pub->live;
    if (gen) {
        if (!gen->response) return textError(500, "encoding stations");
        if (!encodeMapStations(gen->response->Stations, page.StationsJSON)) return textError(500, "encoding stations");
        page.Regions = gen->regions;

        auto built = changesNow(s);
        if (built) {
            changes = *built;
        } else {
            logLine("build deltas: " + built.error().message);
            countDbError(DbStep::query);
            changes = std::make_shared<const PriceChanges>();
            degraded = true;
        }
        if (!encodeMapChanges(gen->response->Stations, changes->map, page.DeltasJSON))
            return textError(500, "encoding deltas");

        if (auto t = parseRfc3339(gen->response->LastUpdated)) {
            page.LastUpdated = "Dernière mise à jour : " + formatDisplayLong(*t);
            page.GeneratedAt = gen->response->LastUpdated;
        }
        page.StationCount = static_cast<std::int64_t>(gen->response->Stations.size());
    }

    // Nothing published yet: the blocks still hold empty tables, so the map
    // client starts on an empty map.
    if (page.StationsJSON.empty()) encodeMapStations({}, page.StationsJSON);
    if (page.DeltasJSON.empty()) page.DeltasJSON = "[]";
    const std::string_view verbatim[] = {page.StationsJSON, page.DeltasJSON};
    Response r = renderTemplate(s.tmpl, p.fragment ? "map-content" : "layout.html", toData(page), verbatim);
    // The changes move with the clock; a page drawn without them is not kept.
    if (degraded)
        r.heldUntil = std::chrono::system_clock::time_point::min();
    else if (changes)
        r.heldUntil = changesHeldUntil(*changes);
    return r;
}

}  // namespace vorlane
