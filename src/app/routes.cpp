#include "app/routes.hpp"

#include <chrono>

#include "app/route_headers.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "http/static_files.hpp"
#include "ingest/poll_schedule.hpp"
#include "store/alerts.hpp"
#include "web/advice.hpp"
#include "web/alerts_api.hpp"
#include "web/api.hpp"
#include "web/csv_export.hpp"
#include "web/health.hpp"
#include "web/libraries.hpp"
#include "web/map_page.hpp"
#include "web/metrics.hpp"
#include "web/near.hpp"
#include "web/station_page.hpp"
#include "web/stats_page.hpp"

namespace vorlane {

namespace {
// Three missed polls in a row: the publisher or the way to it is down.
constexpr std::chrono::seconds kStaleAfter = 3 * kPollInterval;

// Whether a route's answers go through the answer cache.
enum class Kept { no, yes };

using Answer = std::function<Response(const Params&, const Sources&)>;
// A route whose parameters are its own (never kept: its key would be the query).
using RequestAnswer = std::function<Response(const Request&, const Params&, const Sources&)>;

// Adds the routes answered from the publication: one line each.
class Lines {
public:
    Lines(Router& router, Services& s) : router_(router), s_(s) {}

    void line(const std::string& path, Runs runs, Kept kept, Answer answer) {
        Services& s = s_;
        if (kept == Kept::no) {
            router_.handle(
                path, [&s, answer](const Request& r) { return answer(readParams(r), sources(s)); }, runs);
            return;
        }
        // The kept answer is looked up on the connection's thread first;
        // only a miss goes where the route runs, to be built once.
        router_.handle(
            path,
            [&s, answer, path](const Request& r) {
                const Params p = readParams(r);
                const Sources in = sources(s);
                return s.answers.get(path + "\n" + paramsKey(p), in.pub->number, in.now, [&] { return answer(p, in); });
            },
            runs,
            [&s, path](const Request& r) {
                auto pub = s.publication.get();
                return s.answers.peek(path + "\n" + paramsKey(readParams(r)), pub->number, serviceNow());
            });
    }

    void line(const std::string& path, Runs runs, Kept kept, RequestAnswer answer) {
        Services& s = s_;
        (void)kept;  // Kept::no: the key would be the whole query
        router_.handle(
            path, [&s, answer](const Request& r) { return answer(r, readParams(r), sources(s)); }, runs);
    }

private:
    static Sources sources(Services& s) {
        auto pub = s.publication.get();
        auto advice = [&s, pub] { return s.advice.currentOrNull(*s.db, *pub); };
        return Sources{pub,          *s.db,  s.deltas,          s.longReads,    *s.templates,
                       serviceNow(), advice, s.keptAnswerBytes, &s.seriesPieces};
    }
    Router& router_;
    Services& s_;
};

Answer ofSources(Response (*handler)(const Sources&)) {
    return [handler](const Params&, const Sources& s) { return handler(s); };
}

}  // namespace

Response handleRoot(const Request& req) {
    if (req.path == "/") return redirect(303, "/map");
    return textError(404, "404 page not found");
}

namespace {

PushFigures pushFigures(Services& s) {
    PushFigures f;
    if (s.push) {
        const PushOutcomes& o = s.push->outcomes();
        f.messages = {{"sent", o.sent.value()},       {"gone", o.gone.value()},       {"failed", o.failed.value()},
                      {"refused", o.refused.value()}, {"unknown", o.unknown.value()}, {"retried", o.retried.value()}};
    }
    if (s.push) f.alerts = s.alertsStored.load();
    return f;
}

// The push key, the alert list and creation, one alert's deletion.
void addAlertRoutes(Router& router, Services& s) {
    auto inputs = [&s]() {
        return AlertApiInputs{*s.db,
                              s.publication.get()->live,
                              s.pushSettings.allowedPrefixes,
                              s.pushSettings.resolve,
                              s.alertCreations,
                              s.alertLimits,
                              s.push != nullptr,
                              &s.alertsStored};
    };
    router.handle(
        "/api/push/key", [&s](const Request& r) { return handlePushKey(r, s.pushPublicKey); }, Runs::onConnection);
    router.handle("/api/alerts", [inputs](const Request& r) { return handleAlerts(r, inputs()); });
    router.handlePrefix("/api/alerts/", [inputs](const Request& r) { return handleAlertById(r, inputs()); });
}

}  // namespace

Router buildRoutes(Services& s) {
    Router router;
    router.fallback(handleRoot, Runs::onConnection);
    // Where each route runs: on the connection's thread (never waits), on
    // the handler pool, or on the long-read pool (Runs::apart: a series of
    // any length, the client's choice); and whether its answer is kept.
    Lines t(router, s);
    t.line("/map", Runs::onPool, Kept::yes, handleMapPage);
    t.line("/stats", Runs::onPool, Kept::yes, handleStatsPage);
    t.line("/stats/content", Runs::apart, Kept::yes, handleStatsContent);
    t.line("/api/stations", Runs::onPool, Kept::yes, ofSources(handleStations));
    t.line("/api/stats", Runs::apart, Kept::yes, handleStats);
    t.line("/api/regions", Runs::onPool, Kept::yes, ofSources(handleRegions));
    t.line("/api/stats/region", Runs::apart, Kept::yes, handleRegionStats);
    t.line("/api/station-deltas", Runs::onPool, Kept::yes, ofSources(handleStationDeltas));
    // Made once per publication by the advice book: nothing to keep besides.
    t.line("/api/advice", Runs::onPool, Kept::no, [&s](const Request& r, const Params&, const Sources& in) {
        return handleAdvice(r, s.advice.current(*s.db, *in.pub));
    });
    // Bounded by the live list, whatever the query: no database, no pool apart.
    t.line("/api/near", Runs::onPool, Kept::no,
           [](const Request& r, const Params&, const Sources& s) { return handleNear(r, s.pub->live); });
    t.line("/station", Runs::onPool, Kept::yes, handleStationPage);
    t.line("/api/station", Runs::onPool, Kept::yes, handleStationApi);
    // Downloads of any length, written while sent: their pieces are read where the handler runs.
    router.handle(
        "/api/stats.csv", [&s](const Request& r) { return handleStatsCsv(r, *s.db); }, Runs::apart);
    router.handle(
        "/api/station.csv", [&s](const Request& r) { return handleStationCsv(r, *s.db); }, Runs::apart);
    for (const BuiltinFile& f : s.staticFiles)
        router.handle(
            f.path, [&f](const Request& r) { return serveBuiltinFile(r, f.bytes, f.contentType); }, Runs::onConnection);
    router.handle(
        "/healthz",
        [&s](const Request&) {
            return handleHealth(
                {s.publication.get()->live, s.poll.view(), kStaleAfter, std::chrono::system_clock::now()});
        },
        Runs::onConnection);
    router.handle("/metrics", [&s, table = router.stats()](const Request&) {
        const PollStats& p = s.poll;
        return handleMetrics({{p.ok(), p.failed(), p.pollSeconds(), p.recordSeconds(), p.view()},
                              s.publication.get()->live,
                              *table,
                              s.connections,
                              s.answers.keptBytes(),
                              pushFigures(s)});
    });
    for (const LibraryFile& file : s.assets.files)
        router.handle(
            file.path, [&file](const Request&) { return serveLibraryFile(file); }, Runs::onConnection);
    addAlertRoutes(router, s);
    return router;
}

ServerOptions serviceServerOptions(Services& services, ServerOptions base) {
    // The tile servers need the origin, other sites need nothing more; the
    // position may be asked for by the service's own pages only.
    base.everyAnswerHeaders = {{"X-Content-Type-Options", "nosniff"},
                               {"Referrer-Policy", "strict-origin-when-cross-origin"},
                               {"Permissions-Policy", "geolocation=(self)"}};
    base.routeHeaders = addRouteHeaders;
    base.connections = &services.connections;
    return base;
}

}  // namespace vorlane
