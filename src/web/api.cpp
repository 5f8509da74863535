#include "web/api.hpp"

#include <chrono>

#include "common/digest.hpp"
#include "common/json_writer.hpp"
#include "common/shared_bytes.hpp"
#include "common/timefmt.hpp"
#include "domain/station.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"
#include "web/series_pieces.hpp"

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

// What an aggregate takes in JSON, rounded up (about 230 bytes for the
// fleet's, less for a region's): a series' length told from its row count.
constexpr std::size_t kSeriesRowBytes = 240;

// Publication numbers start again with each run of the service: a tag
// names the run too.
const std::string& runStamp() {
    static const std::string stamp = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    return stamp;
}

// A weak tag for a series written while sent, whose bytes are not known
// before they are: under one publication, its region and its first row
// (where the window starts) say which rows it holds.
std::string streamedSeriesTag(const Sources& s, const SeriesWindow& window, const std::string& firstRow) {
    const Sha256 h = sha256(runStamp() + '\n' + std::to_string(s.pub->number) + '\n' + window.region + '\n' + firstRow);
    return "W/\"" + base64Url(h.data(), 18) + "\"";
}

// The series written from the store a page at a time while it is sent
// (web/series_pieces.hpp): the bytes a build would make, never all in memory.
Response streamedSeries(const SeriesWindow& window, const Sources& s) {
    auto first = seriesPiece(s.db, s.seriesPieces, s.pub->number, window, "");
    if (!first) return dbError(first.error());
    if ((*first)->first.empty()) return sharedReply(kJson, shareBytes(kNoSeries));
    Response r;
    r.headers = {{"Content-Type", kJson}, {"ETag", streamedSeriesTag(s, window, (*first)->first)}};
    r.stream = seriesBody(s.db, s.seriesPieces, s.pub->number, window, std::move(first).value());
    return r;
}

// {"snapshots":[...]|null} and a line feed, written row by row as the
// store reads them: years of history are never held as records. A series
// longer than the kept budget is not built at all but written while sent.
Response seriesAnswer(std::string_view region, const Params& p, const Sources& s) {
    const SeriesWindow window = seriesWindow(region, p.days, s.now);
    const std::size_t fits = s.keptAnswerBytes / kSeriesRowBytes;
    auto generations = s.longReads.run([&] { return countGenerations(s.db, window, fits + 1); });
    if (!generations) return dbError(generations.error());
    if (*generations > fits) return streamedSeries(window, s);
    std::string body = kSeriesHead;
    std::string oldest;
    std::size_t rows = 0;
    bool encoded = true;
    Status read = s.longReads.run([&] {
        return forEachSnapshot(s.db, window, [&](Snapshot&& row) {
            if (rows == 0) oldest = row.GeneratedAt;
            encoded = appendSeriesRow(body, row, rows++ == 0) && encoded;
        });
    });
    if (!read) return dbError(read.error());
    if (!encoded) return textError(500, "encoding snapshots");
    if (rows == 0)
        body = kNoSeries;
    else
        body.append(kSeriesTail);
    Response r = sharedReply(kJson, shareBytes(std::move(body), rows <= kWellCompressedRows ? 6 : 1));
    r.heldUntil = heldWhileIn(oldest, p.days.span());
    return r;
}

}  // namespace

Response handleStations(const Sources& s) {
    const auto& live = s.pub->live;
    if (!live) return textError(503, "data not yet available, please retry shortly");
    std::string stations;
    if (!encodeStationList(live->response->Stations, stations)) return textError(500, "encoding stations");
    std::string body = stationsResponseJson(live->response->LastUpdated, stations);
    body.push_back('\n');
    // Nearly every client asks for gzip: made once, with the answer.
    auto bytes = shareBytes(std::move(body));
    bytes->gzip();
    Response r = sharedReply(kJson, std::move(bytes));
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
