#include "web/map_page.hpp"

#include <mutex>
#include <span>

#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "web/page_format.hpp"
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

std::shared_ptr<const RenderedMap> MapPageCache::find(bool fragment, const Generation* gen,
                                                      const DeltaSnapshot* deltas, const Templates* tmpl) {
    std::lock_guard lock(mu_);
    const auto& e = last_[fragment];
    if (e && tmpl == tmpl_ && e->gen.get() == gen && e->deltas.get() == deltas) return e;
    return nullptr;
}

void MapPageCache::keep(bool fragment, std::shared_ptr<const RenderedMap> e, const Templates* tmpl) {
    std::lock_guard lock(mu_);
    if (tmpl != tmpl_) last_[0] = last_[1] = nullptr;
    tmpl_ = tmpl;
    last_[fragment] = std::move(e);
}

std::optional<Response> cachedMapPage(const Request& req, const MapPageInputs& in) {
    if (!in.live) return std::nullopt;
    std::shared_ptr<const DeltaSnapshot> deltas = peekDeltas(in.db, in.deltas);
    if (!deltas) return std::nullopt;
    auto hit = in.pages.find(isHTMX(req), in.live.get(), deltas.get(), &in.tmpl);
    if (!hit) return std::nullopt;
    return pageReply(in.tmpl, hit->html);
}

Response handleMapPage(const Request& req, const MapPageInputs& in) {
    mapPageData page;
    std::shared_ptr<const DeltaSnapshot> deltas;

    // Held to the end: the record views its JSON and regions.
    const std::shared_ptr<const Generation>& gen = in.live;
    if (gen) {
        if (!gen->encoded || !gen->apiBody || !gen->response) return textError(500, "encoding stations");
        page.StationsJSON = gen->stationsJson;
        page.Regions = gen->regions;

        auto built = buildDeltasShared(in.db, in.deltas);
        if (built) {
            deltas = *built;
        } else {
            logLine("build deltas: " + built.error().message);
            countDbError(DbStep::query);
            deltas = makeDeltaSnapshot({});
        }
        if (!deltas->encoded) return textError(500, "encoding deltas");
        page.DeltasJSON = deltas->json();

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
    const bool fragment = isHTMX(req);
    const char* name = fragment ? "map-content" : "layout.html";
    if (!gen) return renderTemplate(in.tmpl, name, toData(page), verbatim);
    if (auto hit = in.pages.find(fragment, gen.get(), deltas.get(), &in.tmpl)) return pageReply(in.tmpl, hit->html);

    auto html = renderToString(in.tmpl, name, toData(page), verbatim);
    if (!html) return renderFailure(name, html.error());
    auto entry = std::make_shared<RenderedMap>();
    entry->gen = gen;
    entry->deltas = std::move(deltas);
    entry->html = shareBytes(std::move(html).value());
    in.pages.keep(fragment, entry, &in.tmpl);
    return pageReply(in.tmpl, entry->html);
}
