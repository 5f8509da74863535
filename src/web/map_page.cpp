#include "web/map_page.hpp"

#include <mutex>
#include <span>

#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "http/wire.hpp"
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

// The last page rendered for each form (full, fragment). A page only changes
// with a new generation or new price changes, so a view that finds both
// unchanged reuses its bytes and their gzip form instead of rendering and
// compressing a megabyte again.
struct RenderedMap {
    std::shared_ptr<const Generation> gen;
    std::shared_ptr<const DeltaSnapshot> deltas;
    std::shared_ptr<const std::string> html;
    LazyGzip gzip;
};

class MapPageCache {
public:
    std::shared_ptr<const RenderedMap> find(bool fragment, const Generation* gen, const DeltaSnapshot* deltas,
                                            const Templates* tmpl) {
        std::lock_guard lock(mu_);
        const auto& e = last_[fragment];
        if (e && tmpl == tmpl_ && e->gen.get() == gen && e->deltas.get() == deltas) return e;
        return nullptr;
    }
    void keep(bool fragment, std::shared_ptr<const RenderedMap> e, const Templates* tmpl) {
        std::lock_guard lock(mu_);
        if (tmpl != tmpl_) last_[0] = last_[1] = nullptr;
        tmpl_ = tmpl;
        last_[fragment] = std::move(e);
    }

private:
    std::mutex mu_;
    const Templates* tmpl_ = nullptr;
    std::shared_ptr<const RenderedMap> last_[2];
};

MapPageCache pageCache;

Response cachedPage(const Request& req, const RenderedMap& page) {
    Response r = htmlReply(std::string());
    r.sharedBody = page.html;
    if (acceptsGzip(req))
        if (const auto& gz = page.gzip.of(*page.html); !gz->empty()) r.sharedGzip = gz;
    return r;
}

}  // namespace

std::optional<Response> cachedMapPage(const Request& req, const LiveCache& cache, Db& db, const Templates& tmpl) {
    std::shared_ptr<const Generation> gen = cache.get();
    if (!gen) return std::nullopt;
    std::shared_ptr<const DeltaSnapshot> deltas = peekDeltas(db);
    if (!deltas) return std::nullopt;
    auto hit = pageCache.find(isHTMX(req), gen.get(), deltas.get(), &tmpl);
    // Compressing a megabyte is pool work, not the connection thread's.
    if (!hit || (acceptsGzip(req) && !hit->gzip.ready())) return std::nullopt;
    return cachedPage(req, *hit);
}

Response handleMapPage(const Request& req, const LiveCache& cache, Db& db, const Templates& tmpl) {
    mapPageData page;
    std::shared_ptr<const DeltaSnapshot> deltas;

    // Held to the end: the record views its JSON and regions.
    std::shared_ptr<const Generation> gen = cache.get();
    if (gen) {
        if (!gen->encoded || !gen->apiBody || !gen->response) return textError(500, "encoding stations");
        page.StationsJSON = gen->stationsJson;
        page.Regions = gen->regions;

        auto built = buildDeltasShared(db);
        if (built) {
            deltas = *built;
        } else {
            logLine("build deltas: " + built.error().message);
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
    if (!gen) return renderTemplate(tmpl, fragment ? "map-content" : "layout.html", toData(page), verbatim);
    if (auto hit = pageCache.find(fragment, gen.get(), deltas.get(), &tmpl)) return cachedPage(req, *hit);

    Response fresh = renderTemplate(tmpl, fragment ? "map-content" : "layout.html", toData(page), verbatim);
    if (fresh.status != 200) return fresh;
    auto entry = std::make_shared<RenderedMap>();
    entry->gen = gen;
    entry->deltas = std::move(deltas);
    entry->html = std::make_shared<const std::string>(std::move(fresh.body));
    pageCache.keep(fragment, entry, &tmpl);
    return cachedPage(req, *entry);
}
