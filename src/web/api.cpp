#include "web/api.hpp"

#include <mutex>

#include "common/json_writer.hpp"
#include "http/reply.hpp"
#include "http/wire.hpp"
#include "ingest/snapshot.hpp"
#include "store/deltas.hpp"
#include "store/history.hpp"
#include "store/series_cache.hpp"

namespace {

Response dbError(const Error& err) { return textError(500, "db query: " + err.message); }

Response statsReply(const Result<std::shared_ptr<const SnapshotSeries>>& series) {
    if (!series) return dbError(series.error());
    const std::shared_ptr<const SnapshotSeries>& s = *series;
    if (!s->encoded) return textError(500, "encoding snapshots");
    Response r;
    r.headers = {{"Content-Type", "application/json"}};
    r.sharedBody = std::shared_ptr<const std::string>(s, &s->body);
    return r;
}

}  // namespace

Response handleStats(const Request& req, Db& db) {
    return statsReply(querySeries(db, "", req.queryValue("days")));
}

Response handleRegions(const Request&, Db& db) {
    auto regions = queryRegions(db);
    if (!regions) return dbError(regions.error());
    std::string body;
    JsonWriter w(body);
    if (regions->empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const std::string& r : *regions) w.string(r);
        w.endArray();
    }
    return jsonReply(std::move(body));
}

Response handleRegionStats(const Request& req, Db& db) {
    std::string region = req.queryValue("region");
    if (region.empty()) return textError(400, "missing region parameter");
    return statsReply(querySeries(db, region, req.queryValue("days")));
}

namespace {

// The gzip form of the latest delta body, made once per change of the map.
class DeltaGzip {
public:
    std::shared_ptr<const std::string> of(const std::shared_ptr<const DeltaSnapshot>& snap) {
        std::shared_ptr<const LazyGzip> gz;
        {
            std::lock_guard lock(mu_);
            if (snap_.lock() != snap) {
                snap_ = snap;
                gz_ = std::make_shared<const LazyGzip>();
            }
            gz = gz_;
        }
        return gz->of(snap->body);
    }

private:
    std::mutex mu_;
    std::weak_ptr<const DeltaSnapshot> snap_;
    std::shared_ptr<const LazyGzip> gz_;
};

DeltaGzip deltaGzip;

}  // namespace

Response handleStationDeltas(const Request& req, Db& db) {
    auto deltas = buildDeltasShared(db);
    if (!deltas) return dbError(deltas.error());
    const std::shared_ptr<const DeltaSnapshot>& snap = *deltas;
    if (!snap->encoded) return textError(500, "encoding deltas");
    Response r;
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "public, max-age=300"}};
    // Shares the bytes encoded once per change of the map.
    r.sharedBody = std::shared_ptr<const std::string>(snap, &snap->body);
    if (acceptsGzip(req))
        if (auto gz = deltaGzip.of(snap); gz && !gz->empty()) r.sharedGzip = gz;
    return r;
}
