// Vary and Access-Control-Allow-Origin, route by route, through the real
// session: a cache must never hand a fragment to a full navigation, and
// other sites may read the open data but nothing else.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "app/poll.hpp"
#include "app/routes.hpp"
#include "http/server.hpp"
#include "support/feed_doc.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_routes.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

struct RouteCase {
    const char* path;
    const char* query;
    bool htmx;  // answers a fragment or a page by HX-Request
    bool open;  // read-only data any site may read
};

// Every route of the table but the built-in files and libraries, which the
// test adds itself; a new route must be placed here to pass.
const RouteCase kRoutes[] = {
    {"/", "", false, false},
    {"/map", "", true, false},
    {"/stats", "", true, false},
    {"/stats/content", "days=7", false, false},
    {"/station", "address=1%20boulevard%20des%20%C3%89rables", true, false},
    {"/api/stations", "", false, true},
    {"/api/stats", "days=7", false, true},
    {"/api/stats/region", "region=Laval", false, true},
    {"/api/regions", "", false, true},
    {"/api/station-deltas", "", false, true},
    {"/api/station", "address=1%20boulevard%20des%20%C3%89rables", false, true},
    {"/api/near", "lat=45.5&lng=-73.6&fuel=regular&radius=100", false, true},
    {"/api/advice", "region=Laval", false, true},
    {"/api/stats.csv", "days=0", false, true},
    {"/api/station.csv", "address=1%20boulevard%20des%20%C3%89rables", false, true},
    {"/healthz", "", false, false},
    {"/metrics", "", false, false},
    // Alerts: a subscription's own, never for other sites to read.
    {"/api/push/key", "", false, false},
    {"/api/alerts", "", false, false},
    {"/api/alerts/", "", false, false},
};

}  // namespace

TEST(RouteHeaders, VaryAndOpenDataOnEveryRoute) {
    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
    makeServiceRoutes(tdb, services, router);
    if (HasFatalFailure()) return;
    FeedServer feed;
    feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), manyStations(50)))));
    pollOnce(*services, feed.url());
    ASSERT_TRUE(services->publication.get()->live);

    std::vector<RouteCase> routes(std::begin(kRoutes), std::end(kRoutes));
    // Of the built-in files, only the API's description is open data.
    for (const BuiltinFile& f : services->staticFiles)
        routes.push_back({f.path.c_str(), "", false, f.path.starts_with("/api/")});
    for (const LibraryFile& f : services->assets.files) routes.push_back({f.path.c_str(), "", false, false});
    std::set<std::string> listed;
    for (const RouteCase& c : routes) listed.insert(c.path);
    for (const auto& [pattern, stats] : router.stats()->routes)
        EXPECT_TRUE(listed.count(pattern)) << pattern << " has no line in this table";

    HttpServer server(router, serviceServerOptions(*services));
    ASSERT_TRUE(server.listen("0"));
    std::thread serving([&] { (void)server.run(); });

    using Headers = std::vector<std::pair<std::string, std::string>>;
    for (const RouteCase& c : routes) {
        const std::string target = std::string(c.path) + (*c.query ? "?" : "") + c.query;
        SCOPED_TRACE(target);
        struct Ask {
            const char* what;
            const char* method;
            Headers headers;
        } asks[] = {
            {"GET", "GET", {}},
            {"GET gzip", "GET", {{"Accept-Encoding", "gzip"}}},
            {"GET fragment", "GET", {{"HX-Request", "true"}, {"Accept-Encoding", "gzip"}}},
            {"HEAD", "HEAD", {}},
            {"POST", "POST", {}},
            {"OPTIONS", "OPTIONS", {{"Origin", "https://example.org"}}},
        };
        std::optional<std::string> tag;
        bool streamed = false;  // written while sent: no validator to revalidate with
        for (const Ask& a : asks) {
            SCOPED_TRACE(a.what);
            auto r = httpRequest(server.port(), a.method, target, a.headers);
            ASSERT_TRUE(r);
            EXPECT_LT(r->status, 500u);
            if (!tag && r->header("ETag")) tag = std::string(*r->header("ETag"));
            if (r->header("Transfer-Encoding")) streamed = true;
            const std::string vary(r->header("Vary").value_or(""));
            if (c.htmx) {
                EXPECT_EQ(vary, "Accept-Encoding, HX-Request");
            } else {
                EXPECT_TRUE(vary.empty() || vary == "Accept-Encoding") << vary;
            }
            const bool read = std::string(a.method) == "GET" || std::string(a.method) == "HEAD";
            EXPECT_EQ(r->header("Access-Control-Allow-Origin").value_or(""), c.open && read ? "*" : "");
        }
        // A revalidated copy keeps what it varies on and who may read it.
        if ((c.htmx || c.open) && !streamed) {
            ASSERT_TRUE(tag);
            auto r = httpRequest(server.port(), "GET", target, {{"If-None-Match", *tag}});
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 304u);
            if (c.htmx) {
                EXPECT_EQ(r->header("Vary").value_or(""), "Accept-Encoding, HX-Request");
            }
            EXPECT_EQ(r->header("Access-Control-Allow-Origin").value_or(""), c.open ? "*" : "");
        }
    }
    // A client's mistake on open data is readable too; a path no route takes is not open.
    auto bad = httpRequest(server.port(), "GET", "/api/station");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400u);
    EXPECT_EQ(bad->header("Access-Control-Allow-Origin").value_or(""), "*");
    auto unknown = httpRequest(server.port(), "GET", "/api/nothing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404u);
    EXPECT_FALSE(unknown->header("Access-Control-Allow-Origin"));
    server.stop();
    serving.join();
}
