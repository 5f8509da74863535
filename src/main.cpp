// Vorlane QC: settings, start-up order and the route table.
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/embedded.hpp"
#include "common/log.hpp"
#include "http/reply.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/static_files.hpp"
#include "ingest/feed.hpp"
#include "ingest/poller.hpp"
#include "store/db.hpp"
#include "web/api.hpp"
#include "web/map_page.hpp"
#include "web/render.hpp"
#include "web/stats_page.hpp"

namespace {

// An unset variable and an empty one both take the default.
std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

Response handleRoot(const Request& req) {
    if (req.path == "/") return redirect(303, "/map");
    return textError(404, "404 page not found");
}

}  // namespace

int main() {
    // A peer that hangs up mid-write must cost an error value, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Answers of years of history (tens of megabytes) are mapped directly and
    // handed back to the system when freed; smaller bodies reuse heap memory.
    // What the per-thread heaps keep free after a burst goes back every few
    // seconds.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // A few shared heaps instead of one per thread: what a burst frees is
    // then reused by the next burst rather than kept by every thread apart.
    mallopt(M_ARENA_MAX, 4);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            malloc_trim(0);
        }
    }).detach();

    const std::string port = setting("PORT", "8080");
    const std::string dbPath = setting("VORLANE_DB", "./vorlane.db");
    const std::string feedUrl = setting("VORLANE_FEED_URL", kDefaultFeedUrl);

    auto opened = initDB(dbPath);
    if (!opened) fatal("db init: " + opened.error().message);
    std::shared_ptr<Db> db = opened.value();

    auto loaded = loadTemplates();
    if (!loaded) fatal("templates: " + loaded.error().message);
    std::shared_ptr<const Templates> tmpl = loaded.value();

    static LiveCache cache;
    std::thread([feedUrl, db] { poller(feedUrl, cache, db.get()); }).detach();

    auto mapJs = embeddedFile("static/map.js");
    auto statsJs = embeddedFile("static/stats.js");
    if (!mapJs || !statsJs) fatal("static files: open static: file does not exist");

    Router router;
    router.fallback(handleRoot, Runs::inline_);
    router.handle(
        "/map", [db, tmpl](const Request& r) { return cachedMapPage(r, cache, *db, *tmpl); },
        [db, tmpl](const Request& r) { return handleMapPage(r, cache, *db, *tmpl); });
    router.handle("/stats", [db, tmpl](const Request& r) { return handleStatsPage(r, *db, *tmpl); });
    router.handle("/stats/content", [db, tmpl](const Request& r) { return handleStatsContent(r, *db, *tmpl); });
    router.handle("/api/stations", [](const Request& r) { return handleStations(r, cache); }, Runs::inline_);
    router.handle("/api/stats", [db](const Request& r) { return handleStats(r, *db); });
    router.handle("/api/regions", [db](const Request& r) { return handleRegions(r, *db); });
    router.handle("/api/stats/region", [db](const Request& r) { return handleRegionStats(r, *db); });
    router.handle("/api/station-deltas", [db](const Request& r) { return handleStationDeltas(r, *db); });
    constexpr const char* kScriptType = "text/javascript; charset=utf-8";
    router.handle("/map.js", [js = *mapJs](const Request& r) { return serveBuiltinFile(r, js, kScriptType); },
                  Runs::inline_);
    router.handle("/stats.js", [js = *statsJs](const Request& r) { return serveBuiltinFile(r, js, kScriptType); },
                  Runs::inline_);

    logLine("Listening on http://localhost:" + port);
    raiseOpenFileLimit();
    HttpServer server(router);
    if (auto st = server.listen(port); !st) fatal(st.error().message);
    Status served = server.run();
    fatal(served ? "http: server stopped" : served.error().message);
}
