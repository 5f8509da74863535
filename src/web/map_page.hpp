#pragma once
#include <memory>
#include <mutex>
#include <optional>

#include "domain/generation.hpp"
#include "domain/station_delta.hpp"
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
struct Templates;  // web/templates.hpp

// One rendered map page and what it was rendered from.
struct RenderedMap {
    std::shared_ptr<const Generation> gen;
    std::shared_ptr<const DeltaSnapshot> deltas;
    std::shared_ptr<const SharedBytes> html;
};

// The last page rendered for each form (full, fragment). A page only changes
// with a new generation or new price changes, so a view that finds both
// unchanged reuses its bytes and their gzip form instead of rendering and
// compressing a megabyte again.
class MapPageCache {
public:
    std::shared_ptr<const RenderedMap> find(bool fragment, const Generation* gen, const DeltaSnapshot* deltas,
                                            const Templates* tmpl);
    void keep(bool fragment, std::shared_ptr<const RenderedMap> e, const Templates* tmpl);

private:
    std::mutex mu_;
    const Templates* tmpl_ = nullptr;
    std::shared_ptr<const RenderedMap> last_[2];
};

struct MapPageInputs {
    std::shared_ptr<const Generation> live;  // null before the first poll
    Db& db;
    DeltaCache& deltas;
    const Templates& tmpl;
    MapPageCache& pages;
};

Response handleMapPage(const Request& req, const MapPageInputs& in);
// The page already rendered for the current generation and price changes,
// when there is one; never waits on the database.
std::optional<Response> cachedMapPage(const Request& req, const MapPageInputs& in);
