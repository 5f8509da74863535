/*
 * Drives path cleaning, route selection, request lookups and built-in file serving on requests
 * built in memory, with no socket involved. The routing test passes each request to select and
 * then runs the returned route's handler, or takes the redirect that select filled in when it
 * returned null. Most cases sit in tables, so a new rule is usually one more row.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include "app/routes.hpp"
#include "http/reply.hpp"
#include "http/static_files.hpp"

using namespace vorlane;

namespace {

// The arguments have been moved from by the time target is built, so it is joined from the
// request's own fields. Nothing is escaped: "/map" with "x=1" gives "/map?x=1", and an empty query
// adds no question mark.
Request makeRequest(std::string method, std::string path, std::string query = "") {
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.query = std::move(query);
    r.target = r.path + (r.query.empty() ? "" : "?" + r.query);
    return r;
}

// Only three exact paths are registered. The fallback gets the rest, so it has to answer both "/"
// with its 303 and unknown paths with a 404.
Router testRouter() {
    Router router;
    router.fallback(handleRoot);
    router.handle("/map", [](const Request&) { return htmlReply("map"); });
    router.handle("/api/stations", [](const Request&) { return jsonReply("{}"); });
    router.handle("/stats/content", [](const Request&) { return htmlReply("content"); });
    return router;
}

}  // namespace

TEST(CleanPath, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "/"},           {"/", "/"},         {"/map", "/map"},      {"//map", "/map"},
        {"/map/", "/map/"},  {"/./map", "/map"}, {"/a/../map", "/map"}, {"/../..", "/"},
        {"/a//b/", "/a/b/"}, {"/a/b/..", "/a"},  {"/a/./", "/a/"},      {"/stats/content", "/stats/content"},
    };
    // A trailing slash survives only if the input ends in one: "/a/./" gives "/a/" but "/a/b/.."
    // gives "/a". Going up from the root stays at the root.
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(Router, ExactPathsCatchAllAndRedirects) {
    Router router = testRouter();
    struct Case {
        const char* method;
        const char* path;
        const char* query;
        unsigned status;
        // The Location header for 301 and 303, the exact body for other statuses.
        const char* bodyOrLocation;
    } cases[] = {
        {"GET", "/", "", 303, "/map"},
        {"GET", "/", "a=b", 303, "/map"},
        {"GET", "/map", "x=1", 200, "map"},
        {"POST", "/api/stations", "", 200, "{}\n"},
        {"DELETE", "/map", "", 200, "map"},
        {"GET", "/index.html", "", 404, "404 page not found\n"},
        {"GET", "/map/", "", 404, "404 page not found\n"},
        {"GET", "/api/stations/", "", 404, "404 page not found\n"},
        {"GET", "/static/map.js", "", 404, "404 page not found\n"},
        {"GET", "/stats/content/", "", 404, "404 page not found\n"},
        {"GET", "//map", "", 301, "/map"},
        {"GET", "/a/../map", "days=7&x=%20", 301, "/map?days=7&x=%20"},
        {"GET", "/./stats/content", "", 301, "/stats/content"},
        {"GET", "//", "", 301, "/"},
        {"GET", "/a/..", "x=1", 301, "/?x=1"},
        {"GET", "/a b/../caf\xC3\xA9//", "", 301, "/caf%C3%A9/"},
    };
    // A path not in clean form gets a 301 that keeps the query as it was sent, while the path is
    // percent-encoded: the two bytes C3 A9 come out as %C3%A9. The 303 from "/" drops its query
    // instead.
    for (const auto& c : cases) {
        Request req = makeRequest(c.method, c.path, c.query);
        Response redirectResp;
        const Route* route = router.select(req, redirectResp);
        // redirectResp is used only when no route came back; a matched route's handler makes its
        // own response.
        Response resp = route ? route->handler(req) : redirectResp;
        EXPECT_EQ(resp.status, c.status) << c.path;
        if (c.status == 301 || c.status == 303)
            EXPECT_EQ(resp.header("Location").value_or(""), c.bodyOrLocation) << c.path;
        else
            EXPECT_EQ(resp.bodyView(), c.bodyOrLocation) << c.path;
        if (c.status == 404) {
            EXPECT_EQ(resp.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
            EXPECT_EQ(resp.header("X-Content-Type-Options").value_or(""), "nosniff");
        }
    }
}

TEST(Request, QueryValuesAndHeaders) {
    // A plus sign reads as a space in names and values alike, and the first usable value of a
    // repeated name wins, here Montréal over Laval. An empty value and an absent name both give
    // "", so queryValue cannot tell them apart.
    Request r = makeRequest("GET", "/x", "days=7&region=Montr%C3%A9al&region=Laval&a+b=c+d&bad=%zz&bad=ok&e=");
    EXPECT_EQ(r.queryValue("days"), "7");
    // Split in two because a hex escape takes as many hex digits as follow, and the "a" of "al"
    // would be read as one.
    EXPECT_EQ(r.queryValue("region"),
              "Montr\xC3\xA9"
              "al");
    EXPECT_EQ(r.queryValue("a b"), "c d");
    EXPECT_EQ(r.queryValue("bad"), "ok");  // the malformed pair is skipped
    EXPECT_EQ(r.queryValue("e"), "");
    EXPECT_EQ(r.queryValue("missing"), "");
    // Names match in any case, and the first of two equal names is returned.
    r.headers = {{"hx-request", "true"}, {"HX-Request", "false"}};
    EXPECT_EQ(r.header("HX-REQUEST").value_or(""), "true");
}

// The table of built-in files: static/ only, each at its path below it,
// typed by its name's ending.
TEST(StaticFiles, TableOfStaticFiles) {
    // "staticx/map.js" shows that the directory must match up to its slash, not just by its first
    // letters. An ending with no known type, as in data.bin, is served as
    // application/octet-stream.
    const EmbeddedFile embedded[] = {
        {"templates/layout.html", "<html>"},
        {"static/app.js", "a"},
        {"static/map/near.js", "n"},
        {"static/style.css", "c"},
        {"static/data.bin", "b"},
        {"staticx/map.js", "x"},
        {"static/manifest.webmanifest", "m"},
        {"static/icons/a.png", "p"},
        {"static/favicon.ico", "i"},
    };
    std::vector<std::string> got;
    for (const BuiltinFile& f : builtinFiles(embedded))
        got.push_back(f.path + " " + f.contentType + " " + f.bytes->plain());
    // The order of the embedded files is kept, so this comparison depends on it.
    EXPECT_EQ(got, (std::vector<std::string>{
                       "/app.js text/javascript; charset=utf-8 a", "/map/near.js text/javascript; charset=utf-8 n",
                       "/style.css text/css; charset=utf-8 c", "/data.bin application/octet-stream b",
                       "/manifest.webmanifest application/manifest+json m", "/icons/a.png image/png p",
                       "/favicon.ico image/x-icon i"}));
}

TEST(StaticFiles, WholeFileRangesAndErrors) {
    const auto data = shareBytes("0123456789");
    const std::string tag = data->etag();
    // The last byte is cut to the file's end, so 8-100 of ten bytes becomes 8-9, but a start of 10
    // is already past it and gives 416. Several ranges, another unit or an If-Range that does not
    // match give the whole file with 200. A null body or contentRange is not checked.
    struct Case {
        const char* range;
        const char* ifRange;  // "tag": the file's own tag
        unsigned status;
        const char* body;
        const char* contentRange;
    } cases[] = {
        {nullptr, nullptr, 200, "0123456789", nullptr},
        {"bytes=0-3", nullptr, 206, "0123", "bytes 0-3/10"},
        {"bytes=5-", nullptr, 206, "56789", "bytes 5-9/10"},
        {"bytes=-2", nullptr, 206, "89", "bytes 8-9/10"},
        {"bytes=8-100", nullptr, 206, "89", "bytes 8-9/10"},
        {"bytes=10-", nullptr, 416, nullptr, "bytes */10"},
        {"bytes=0-1,4-5", nullptr, 200, "0123456789", nullptr},
        {"items=0-1", nullptr, 200, "0123456789", nullptr},
        // A range only of the bytes the client holds, named by their tag.
        {"bytes=0-3", "tag", 206, "0123", "bytes 0-3/10"},
        {"bytes=0-3", "\"other\"", 200, "0123456789", nullptr},
        {"bytes=0-3", "Sat, 01 Jan 2000 00:00:00 GMT", 200, "0123456789", nullptr},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.range ? c.range : "none") + " / " + (c.ifRange ? c.ifRange : "-");
        Request req = makeRequest("GET", "/map.js");
        if (c.range) req.headers.emplace_back("Range", c.range);
        // The real tag is computed from the bytes at run time, so the table names it by the word
        // "tag".
        if (c.ifRange) req.headers.emplace_back("If-Range", std::string(c.ifRange) == "tag" ? tag : c.ifRange);
        Response r = serveBuiltinFile(req, data, "text/javascript; charset=utf-8");
        EXPECT_EQ(r.status, c.status) << what;
        if (c.body) {
            EXPECT_EQ(r.bodyView(), c.body) << what;
        }
        if (c.contentRange) {
            EXPECT_EQ(r.header("Content-Range").value_or(""), c.contentRange) << what;
        }
        EXPECT_FALSE(r.header("Last-Modified")) << what;
        if (c.status != 416) {
            EXPECT_EQ(r.header("Content-Type").value_or(""), "text/javascript; charset=utf-8") << what;
            // Revalidated each time. A range carries the plain file's tag; the
            // whole file leaves it to the session, which sends it plain or gzip.
            EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-cache") << what;
            // For a 200 the expected "" stands for no ETag header, since value_or turns a missing
            // one into an empty string.
            EXPECT_EQ(r.header("ETag").value_or(""), c.status == 206 ? tag : "") << what;
        } else {
            EXPECT_FALSE(r.header("ETag") || r.header("Cache-Control")) << what;
        }
    }
}
