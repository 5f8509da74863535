#include "web/api.hpp"

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"

namespace vorlane {

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kPublicFiveMinutes = "public, max-age=300";
// A series up to this many rows is compressed well: it is sent many times.
// Longer ones (years of history) are built rarely and compressed fast.
constexpr std::size_t kWellCompressedRows = 20000;

Response dbError(const Error& err) {
    countDbError(DbStep::query);
    return textError(500, "db query: " + err.message);
}

// {"snapshots":[...]|null} and a line feed, written row by row as the
// store reads them: years of history are never held as records.
Response seriesAnswer(std::string_view region, const Params& p, const Sources& s) {
    const SeriesWindow window = seriesWindow(region, p.days, s.now);
    std::string body = "{\"snapshots\":[";
    std::string oldest;
    std::size_t rows = 0;
    bool encoded = true;
    Status read = s.longReads.run([&] {
        return forEachSnapshot(s.db, window, [&](Snapshot&& row) {
            if (rows++ == 0)
                oldest = row.GeneratedAt;
            else
                body.push_back(',');
            JsonWriter w(body);
            writeSnapshotJson(w, row);
            encoded = encoded && w.good();
        });
    });
    if (!read) return dbError(read.error());
    if (!encoded) return textError(500, "encoding snapshots");
    if (rows == 0)
        body = "{\"snapshots\":null}\n";
    else
        body.append("]}\n");
    Response r = sharedReply(kJson, shareBytes(std::move(body), rows <= kWellCompressedRows ? 6 : 1));
    r.heldUntil = heldWhileIn(oldest, p.days.span());
    return r;
}

}  // namespace

Response handleStations(const Sources& s) {
    const auto& live = s.pub->live;
    if (!live) return textError(503, "data not yet available, please retry shortly");
    if (!live->encoded) return textError(500, "encoding stations");
    Response r = sharedReply(kJson, live->apiBody);
    r.headers.emplace_back("Cache-Control", kPublicFiveMinutes);
    return r;
}

Response handleStats(const Params& p, const Sources& s) { return seriesAnswer("", p, s); }

Response handleRegionStats(const Params& p, const Sources& s) {
    if (p.region.empty()) return textError(400, "missing region parameter");
    return seriesAnswer(p.region, p, s);
}

Result<std::vector<std::string>> regionsNow(const Sources& s) {
    if (s.pub->regions) return *s.pub->regions;
    return queryRegions(s.db);
}

Response handleRegions(const Sources& s) {
    auto names = regionsNow(s);
    if (!names) return dbError(names.error());
    std::string json;
    JsonWriter w(json);
    if (names->empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const std::string& n : *names) w.string(n);
        w.endArray();
    }
    json.push_back('\n');
    return sharedReply(kJson, shareBytes(std::move(json)));
}

Response handleStationDeltas(const Sources& s) {
    auto changes = changesNow(s);
    if (!changes) return dbError(changes.error());
    std::string body;
    if (!encodeDeltas((*changes)->map, body)) return textError(500, "encoding deltas");
    body.push_back('\n');
    Response r = sharedReply(kJson, shareBytes(std::move(body)));
    r.headers.emplace_back("Cache-Control", kPublicFiveMinutes);
    r.heldUntil = changesHeldUntil(**changes);
    return r;
}

}  // namespace vorlane
