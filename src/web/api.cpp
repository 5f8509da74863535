#include "web/api.hpp"

#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kPublicFiveMinutes = "public, max-age=300";

Response dbError(const Error& err) {
    countDbError(DbStep::query);
    return textError(500, "db query: " + err.message);
}

Response statsReply(const Result<std::shared_ptr<const SnapshotSeries>>& series) {
    if (!series) return dbError(series.error());
    const std::shared_ptr<const SnapshotSeries>& s = *series;
    if (!s->encoded) return textError(500, "encoding snapshots");
    return sharedReply(kJson, s->body);
}

}  // namespace

Response handleStations(const Request&, const std::shared_ptr<const Generation>& live) {
    if (!live) return textError(503, "data not yet available, please retry shortly");
    if (!live->encoded) return textError(500, "encoding stations");
    Response r = sharedReply(kJson, live->apiBody);
    r.headers.emplace_back("Cache-Control", kPublicFiveMinutes);
    return r;
}

Response handleStats(const Request& req, Db& db, SeriesCache& series) {
    return statsReply(querySeries(db, series, "", req.queryValue("days")));
}

std::optional<Response> cachedRegions(const Request&, const Db& db, RegionList& regions) {
    auto list = regions.peek(db);
    if (!list) return std::nullopt;
    return sharedReply("application/json", list->body);
}

Response handleRegions(const Request&, Db& db, RegionList& regions) {
    auto list = regions.get(db);
    if (!list) return dbError(list.error());
    return sharedReply("application/json", (*list)->body);
}

Response handleRegionStats(const Request& req, Db& db, SeriesCache& series) {
    std::string region = req.queryValue("region");
    if (region.empty()) return textError(400, "missing region parameter");
    return statsReply(querySeries(db, series, region, req.queryValue("days")));
}

Response handleStationDeltas(const Request&, Db& db, DeltaCache& deltas) {
    auto built = buildDeltasShared(db, deltas);
    if (!built) return dbError(built.error());
    const std::shared_ptr<const DeltaSnapshot>& snap = *built;
    if (!snap->encoded) return textError(500, "encoding deltas");
    // The bytes and their gzip form are made once per change of the map.
    Response r = sharedReply(kJson, snap->body);
    r.headers.emplace_back("Cache-Control", kPublicFiveMinutes);
    return r;
}
