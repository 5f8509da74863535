#include "web/map_page.hpp"

#include <span>

#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "store/deltas.hpp"
#include "web/templates.hpp"

namespace {

// The record the map templates read.
struct mapPageData {
    std::string Page = "map";
    std::string_view StationsJSON;  // trusted script text; views a buffer the handler keeps
    std::string_view DeltasJSON;    // trusted script text
    std::span<const std::string> Regions;
    std::string LastUpdated;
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
    d.set("StationCount", std::to_string(p.StationCount));
    return d;
}

}  // namespace

Response handleMapPage(const Request& req, const LiveCache& cache, Db& db, const Templates& tmpl) {
    mapPageData page;
    std::string deltasJson;

    // Held to the end: the record views its JSON and regions.
    std::shared_ptr<const Generation> gen = cache.get();
    if (gen) {
        if (!gen->encoded || !gen->stationsJson || !gen->response) return textError(500, "encoding stations");
        page.StationsJSON = *gen->stationsJson;
        page.Regions = gen->regions;

        auto deltas = buildDeltas(db);
        if (!deltas) {
            logLine("build deltas: " + deltas.error().message);
            deltas = DeltaMap{};
        }
        if (!encodeDeltas(*deltas, deltasJson)) return textError(500, "encoding deltas");
        page.DeltasJSON = deltasJson;

        if (auto t = parseRfc3339(gen->response->LastUpdated))
            page.LastUpdated = "Dernière mise à jour: " + formatDisplayLong(*t);
        page.StationCount = static_cast<std::int64_t>(gen->response->Stations.size());
    }

    // Nothing cached yet: the globals still get values, an empty list and
    // an empty object, so the map client starts on an empty map.
    const std::string_view verbatim[] = {
        page.StationsJSON.empty() ? std::string_view("[]") : page.StationsJSON,
        page.DeltasJSON.empty() ? std::string_view("{}") : page.DeltasJSON,
    };
    return renderTemplate(tmpl, isHTMX(req) ? "map-content" : "layout.html", toData(page), verbatim);
}
