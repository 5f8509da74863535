#include "web/api.hpp"

#include "common/json_writer.hpp"
#include "http/reply.hpp"
#include "ingest/snapshot.hpp"
#include "store/deltas.hpp"
#include "store/history.hpp"

namespace {

Response dbError(const Error& err) { return textError(500, "db query: " + err.message); }

Response statsReply(const Result<std::vector<Snapshot>>& series) {
    if (!series) return dbError(series.error());
    std::string body = "{\"snapshots\":";
    if (!encodeSnapshots(*series, body)) return textError(500, "encoding snapshots");
    body.push_back('}');
    return jsonReply(std::move(body));
}

}  // namespace

Response handleStats(const Request& req, Db& db) {
    return statsReply(querySnapshots(db, "", req.queryValue("days")));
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
    return statsReply(querySnapshots(db, region, req.queryValue("days")));
}

Response handleStationDeltas(const Request&, Db& db) {
    auto deltas = buildDeltas(db);
    if (!deltas) return dbError(deltas.error());
    std::string body;
    if (!encodeDeltas(*deltas, body)) return textError(500, "encoding deltas");
    Response r = jsonReply(std::move(body));
    r.setHeader("Cache-Control", "public, max-age=300");
    return r;
}
