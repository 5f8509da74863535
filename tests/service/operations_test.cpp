// What an operator and the caches in front see of the real executable:
// validators and 304s, the headers of every answer, /healthz and /metrics.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <strings.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "common/timefmt.hpp"
#include "common/version.hpp"
#include "support/feed_doc.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Passed to manyStations to build the feed. Tests that need the number of live stations count them
// with liveStations instead of relying on this figure.
constexpr int kStations = 300;

// A service with a live generation, recorded, ready for the tests below.
struct Running {
    // Members are destroyed in reverse order, so the process in svc goes before the env that holds
    // its feed, port and database path.
    ServiceEnv env;
    // A full minute in the past, and kept because Health.StartingThenOk expects this exact text in
    // /healthz and an age of at least 60 seconds.
    std::string generatedAt = utcSecondsAgo(60);
    std::unique_ptr<ServiceProcess> svc;

    // The feed's reply is set before the process starts, so that the first poll already finds it.
    // Then come three waits: for the live list, for the recorded snapshot and for the poll's end.
    // Tests that read history or counters would otherwise race with start-up.
    Running() {
        env.feed.setReply(FeedReply::ok(gzipString(feedDocument(generatedAt, manyStations(kStations)))));
        svc = std::make_unique<ServiceProcess>(env.vars());
        EXPECT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc->log();
        // The recording (the series and price changes read it) is done.
        RawConn side(env.dbPath);
        sqlite3_busy_timeout(side.get(), 5000);
        // At most 250 rounds of 20 ms, about 5 s plus the queries. Running out of rounds is not
        // reported here; it shows up later, in the test that needed the row. The single generation
        // in the feed gives exactly one snapshot, hence the comparison with "1".
        for (int i = 0; i < 250 && side.scalar("SELECT count(*) FROM snapshots") != "1"; ++i)
            std::this_thread::sleep_for(20ms);
        // And the poll has ended (its figures are counted).
        for (int i = 0; i < 250; ++i) {
            auto h = httpRequest(env.port, "GET", "/healthz");
            if (h && h->body.find("\"lastPollOk\":true") != std::string::npos) break;
            std::this_thread::sleep_for(20ms);
        }
    }
    RawResponse get(const std::string& target, const Headers& h = {}, const std::string& method = "GET") const {
        // A request that gets no answer is recorded as a failure but does not end the test: the
        // caller goes on with a default RawResponse, and its own checks then fail too.
        auto r = httpRequest(env.port, method, target, h);
        EXPECT_TRUE(r) << method << " " << target;
        return r ? *r : RawResponse{};
    }
};

// Stations in the live list, as /api/stations gives it.
int liveStations(const Running& s) {
    const std::string body = s.get("/api/stations").body;
    int n = 0;
    // Counts the key and not its values, so it relies on one "postalCode" per station. The step of
    // one past each match keeps find from returning the same place again.
    for (std::size_t at = 0; (at = body.find("\"postalCode\"", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Counts the lines of one header, whatever the case of its name. Reading a single value with
// header() would not show that a header was sent twice.
int headerCount(const RawResponse& r, const std::string& name) {
    int n = 0;
    for (const auto& [k, v] : r.headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) ++n;
    return n;
}

}  // namespace

// Takes each target through the same round: plain and gzip form, the tag of each, a 304, then a
// table of If-None-Match values. A new route answered from shared bytes can be covered by adding
// it to the targets.
TEST(Validators, EveryAnswerFromSharedBytesRevalidates) {
    Running s;
    const Headers gz = {{"Accept-Encoding", "gzip"}};
    const char* targets[] = {"/api/stations",
                             "/api/station-deltas",
                             "/map",
                             "/stats",
                             "/stats/content?days=7",
                             "/api/stats?days=7",
                             "/api/stats/region?region=Laval&days=0",
                             "/api/regions",
                             "/map.js",
                             "/stats.js"};
    for (const char* t : targets) {
        SCOPED_TRACE(t);
        const RawResponse plain = s.get(t);
        ASSERT_EQ(plain.status, 200u);
        const std::string tag = plain.header("ETag").value_or("");
        // Two quotes and at least one character between them. It has to be an ASSERT, because
        // front() and the substr below need a tag that is not empty.
        ASSERT_GE(tag.size(), 3u);
        EXPECT_EQ(tag.front(), '"');                           // strong
        EXPECT_EQ(s.get(t).header("ETag").value_or(""), tag);  // the same bytes, the same tag

        // Each form its own tag.
        const RawResponse zipped = s.get(t, gz);
        const std::string zipTag = zipped.header("ETag").value_or("");
        if (zipped.header("Content-Encoding")) {
            // The closing quote is cut off and put back after the suffix: "abc" becomes "abc-gz",
            // with the quotes as part of the value.
            EXPECT_EQ(zipTag, tag.substr(0, tag.size() - 1) + "-gz\"");
            EXPECT_EQ(s.get(t, {{"Accept-Encoding", "gzip"}, {"If-None-Match", zipTag}}).status, 304u);
            // The plain form's tag must not validate the gzip form, nor the other way round on the
            // next line. A 304 there would let a client keep bytes of the wrong encoding.
            EXPECT_EQ(s.get(t, {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}}).status, 200u);
            EXPECT_EQ(s.get(t, {{"If-None-Match", zipTag}}).status, 200u);
        } else {
            // Without Content-Encoding the client got the plain bytes although it offered gzip, so
            // the tag must be the plain one.
            EXPECT_EQ(zipTag, tag);
        }

        // 304: the validator and the caching headers, no body.
        const RawResponse nm = s.get(t, {{"If-None-Match", tag}});
        EXPECT_EQ(nm.status, 304u);
        EXPECT_EQ(nm.body, "");
        EXPECT_EQ(nm.header("ETag").value_or(""), tag);
        // Compares optionals: a header missing from both answers counts as equal, one present in
        // just one of them does not.
        EXPECT_EQ(nm.header("Cache-Control"), plain.header("Cache-Control"));
        EXPECT_EQ(nm.header("Vary"), plain.header("Vary"));
        EXPECT_FALSE(nm.header("Content-Type") || nm.header("Content-Length") || nm.header("Content-Encoding"));

        // Built anew for each target because the values contain its tag. The W/ case passes only
        // if the weak prefix is ignored in the comparison, and the unmatched "other" shows that
        // the header's mere presence gives no 304.
        struct Case {
            std::string ifNoneMatch;
            std::string method;
            unsigned status;
        } cases[] = {
            {"\"other\", W/" + tag, "GET", 304},  // a list, weak comparison
            {"*", "GET", 304},
            {"\"other\"", "GET", 200},
            {tag, "HEAD", 304},
            {tag, "POST", 200},  // only GET and HEAD are conditional here
        };
        for (const auto& c : cases) {
            const RawResponse r = s.get(t, {{"If-None-Match", c.ifNoneMatch}}, c.method);
            EXPECT_EQ(r.status, c.status) << c.method << " If-None-Match: " << c.ifNoneMatch;
        }
    }
    // The scripts are revalidated on every use.
    EXPECT_EQ(s.get("/map.js").header("Cache-Control").value_or(""), "no-cache");
    EXPECT_EQ(s.get("/stats.js").header("Cache-Control").value_or(""), "no-cache");
    // A range of a script carries the whole file's tag; If-Range by that tag.
    const std::string jsTag = s.get("/map.js").header("ETag").value_or("");
    // If-Range with the current tag keeps the range, so 206. With the "old" tag below, the range
    // is dropped and the whole file comes with 200, which keeps a client from joining pieces of
    // two versions.
    const RawResponse part = s.get("/map.js", {{"Range", "bytes=0-9"}, {"If-Range", jsTag}});
    EXPECT_EQ(part.status, 206u);
    EXPECT_EQ(part.header("ETag").value_or(""), jsTag);
    EXPECT_EQ(s.get("/map.js", {{"Range", "bytes=0-9"}, {"If-Range", "\"old\""}}).status, 200u);
    // Errors carry no validator.
    EXPECT_FALSE(s.get("/nope").header("ETag"));
}

// The scripts, minified at build time: gzip to a client that asks, the
// plain bytes otherwise; a byte range is always of the plain bytes.
TEST(Scripts, GzipWhenAskedRangesOfThePlainBytes) {
    Running s;
    const Headers gz = {{"Accept-Encoding", "gzip"}};
    for (const char* t : {"/app.js", "/map.js", "/map/markers.js", "/station.js"}) {
        SCOPED_TRACE(t);
        const RawResponse plain = s.get(t);
        ASSERT_EQ(plain.status, 200u);
        EXPECT_FALSE(plain.header("Content-Encoding"));
        // Expected on the plain answer as well: a shared cache that stored it must know that a
        // client asking for gzip may get other bytes.
        EXPECT_EQ(plain.header("Vary").value_or(""), "Accept-Encoding");
        const RawResponse zipped = s.get(t, gz);
        ASSERT_EQ(zipped.status, 200u);
        EXPECT_EQ(zipped.header("Content-Encoding").value_or(""), "gzip");
        EXPECT_EQ(zipped.header("Content-Type"), plain.header("Content-Type"));
        EXPECT_EQ(gunzipString(zipped.body), plain.body);
        // Holds only while each listed script is large enough for gzip to save more than its own
        // header and trailer cost.
        EXPECT_LT(zipped.body.size(), plain.body.size());

        // Asks for gzip and a range together: the range wins and the answer stays plain. Both ends
        // of a byte range are included, so 5-14 is ten bytes, the same as substr(5, 10).
        const RawResponse part = s.get(t, {{"Accept-Encoding", "gzip"}, {"Range", "bytes=5-14"}});
        EXPECT_EQ(part.status, 206u);
        EXPECT_FALSE(part.header("Content-Encoding"));
        EXPECT_EQ(part.body, plain.body.substr(5, 10));
        EXPECT_EQ(part.header("Content-Range").value_or(""), "bytes 5-14/" + std::to_string(plain.body.size()));
        EXPECT_EQ(part.header("ETag"), plain.header("ETag"));
        // A range named by the gzip form's tag is not of these bytes: the whole file.
        const RawResponse stale = s.get(t, {{"Range", "bytes=5-14"}, {"If-Range", zipped.header("ETag").value_or("")}});
        EXPECT_EQ(stale.status, 200u);
        EXPECT_EQ(stale.body, plain.body);
    }
    // Minified: the comment every source opens with is gone.
    const std::string app = s.get("/app.js").body;
    EXPECT_FALSE(app.starts_with("//")) << app.substr(0, 80);
    // With the check before it, this means that no line of the script starts with a comment, the
    // first line included.
    EXPECT_EQ(app.find("\n//"), std::string::npos);
}

TEST(Validators, InstancesWithTheSameFeedAgreeOnTags) {
    // Built once and given to both feeds. Two calls of utcSecondsAgo could fall in different
    // seconds, and the documents and their tags would then differ.
    const std::string doc = gzipString(feedDocument(utcSecondsAgo(60), manyStations(kStations)));
    ServiceEnv a, b;
    a.feed.setReply(FeedReply::ok(doc));
    b.feed.setReply(FeedReply::ok(doc));
    ServiceProcess sa(a.vars()), sb(b.vars());
    ASSERT_TRUE(waitForStatus(a.port, "/api/stations", 200)) << sa.log();
    ASSERT_TRUE(waitForStatus(b.port, "/api/stations", 200)) << sb.log();
    // Both recorded the generation, each at its own moment.
    ASSERT_TRUE(waitForBody(a.port, "/healthz", "\"lastRecordOk\":true"));
    ASSERT_TRUE(waitForBody(b.port, "/healthz", "\"lastRecordOk\":true"));
    // Percent-encoded UTF-8 for "1 boulevard des Érables": %20 is a space and %C3%89 the two bytes
    // of É. The feed must contain this address, since a 200 is expected below.
    const std::string station = "address=1%20boulevard%20des%20%C3%89rables";
    // The answers the README says agree across instances with the same history.
    for (const std::string& t : std::vector<std::string>{
             "/api/stations", "/api/near?lat=46&lng=-72&fuel=regular&radius=100", "/map", "/map.js", "/stats.js",
             "/station.js", "/api/station-deltas", "/api/regions", "/api/stats/region?region=Laval&days=0",
             "/station?" + station, "/api/station?" + station, "/stats"}) {
        auto ra = httpRequest(a.port, "GET", t), rb = httpRequest(b.port, "GET", t);
        ASSERT_TRUE(ra && rb);
        EXPECT_EQ(ra->status, 200u) << t;
        EXPECT_TRUE(ra->header("ETag")) << t;
        EXPECT_EQ(ra->header("ETag"), rb->header("ETag")) << t;
    }
}

TEST(SecurityHeaders, OnEveryAnswer) {
    // Before the first good poll: the 503s.
    ServiceEnv starting;
    // This feed answers nothing but 500, so no generation goes live and the instance keeps giving
    // 503 while the other one is examined.
    starting.feed.setReply(FeedReply::withStatus(500, "down"));
    ServiceProcess early(starting.vars());
    ASSERT_TRUE(waitForStatus(starting.port, "/healthz", 503)) << early.log();

    Running s;
    const std::string tag = s.get("/map.js").header("ETag").value_or("");
    const std::string pageTag = s.get("/map").header("ETag").value_or("");
    // The labels steer the checks below: one that starts with "map" is treated as a page and must
    // carry the content policy, so the script's 304 is called just "304". The second entry is also
    // read by position at the end; keep it there.
    std::vector<std::pair<std::string, RawResponse>> answers = {
        {"map", s.get("/map")},
        {"map 304", s.get("/map", {{"If-None-Match", pageTag}})},
        {"api", s.get("/api/stations")},
        {"root 303", s.get("/")},
        {"unclean 301", s.get("/stats/../map")},
        {"404", s.get("/nope")},
        {"304", s.get("/map.js", {{"If-None-Match", tag}})},
        {"metrics", s.get("/metrics")},
        {"healthz", s.get("/healthz")},
        {"503", *httpRequest(starting.port, "GET", "/api/stations")},
    };
    // A request the server refuses before any route.
    RawClient bad(s.env.port);
    // Not a valid request line, so there is no path to route. The 400 must get its headers from
    // somewhere other than a route's handler.
    ASSERT_TRUE(bad.send("NONSENSE\r\n\r\n"));
    auto refused = bad.read();
    ASSERT_TRUE(refused);
    answers.emplace_back("400", *refused);

    for (const auto& [what, r] : answers) {
        SCOPED_TRACE(what);
        EXPECT_NE(r.status, 0u);
        // Counted as well as read, because a header added both by a handler and by the server
        // would still show the right value.
        EXPECT_EQ(headerCount(r, "X-Content-Type-Options"), 1);
        EXPECT_EQ(r.header("X-Content-Type-Options").value_or(""), "nosniff");
        EXPECT_EQ(r.header("Referrer-Policy").value_or(""), "strict-origin-when-cross-origin");
        EXPECT_EQ(r.header("Permissions-Policy").value_or(""), "geolocation=(self)");
        // Pages only; a page's 304 keeps it with the other headers a cache updates.
        const bool page = what.starts_with("map");
        EXPECT_EQ(headerCount(r, "Content-Security-Policy"), page ? 1 : 0);
        if (page) {
            EXPECT_TRUE(r.header("Content-Security-Policy")->starts_with("default-src 'none'; "));
        }
    }
    // Makes sure that the "map 304" entry really was a 304. With a full page in its place the loop
    // above would pass without having tested the case.
    EXPECT_EQ(answers[1].second.status, 304u);
}

TEST(Health, StartingThenOk) {
    ServiceEnv down;
    down.feed.setReply(FeedReply::withStatus(500, "down"));
    ServiceProcess early(down.vars());
    auto starting = waitForStatus(down.port, "/healthz", 503);
    ASSERT_TRUE(starting) << early.log();
    // The first 503 can arrive before the first poll has ended, while lastPollAt is still null.
    // Asks again for about 2 s, until the failed poll shows.
    for (int i = 0; i < 100 && starting->body.find("\"lastPollAt\":null") != std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
        starting = httpRequest(down.port, "GET", "/healthz");
        ASSERT_TRUE(starting);
    }
    EXPECT_EQ(starting->status, 503u);
    EXPECT_EQ(starting->header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(starting->header("Cache-Control").value_or(""), "no-store");
    const std::string& b = starting->body;
    const std::string version = std::string(vorlaneVersion());
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // stops at the opening quote of lastPollAt, whose time is not known to the test.
    EXPECT_EQ(b.rfind("{\"status\":\"starting\",\"version\":\"" + version +
                          "\",\"generatedAt\":null,\"stations\":0,\"lastPollAt\":\"",
                      0),
              0u)
        << b;
    EXPECT_NE(b.find("\"lastPollOk\":false,\"lastError\":\"fetch error: "), std::string::npos) << b;
    // With no generation there is no age to judge: feedAgeSeconds is null and stale stays false.
    // The closing brace and newline pin this down as the end of the body.
    EXPECT_NE(b.find(",\"lastRecordOk\":null,\"lastRecordError\":null,\"feedAgeSeconds\":null,\"stale\":false}\n"),
              std::string::npos)
        << b;

    Running s;
    // Memory only: answered at once while the database is locked.
    RawConn side(s.env.dbPath);
    // Holds SQLite's exclusive lock across the request. A handler that touched the database would
    // have to wait for it, and the time limit below would catch that.
    side.exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    const RawResponse ok = s.get("/healthz");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the busy time-out is 5 s
    side.exec("ROLLBACK");
    EXPECT_EQ(ok.status, 200u);
    // liveStations sends its own request, and does so after the rollback, so it plays no part in
    // the timed answer.
    const std::string prefix = "{\"status\":\"ok\",\"version\":\"" + version + "\",\"generatedAt\":\"" + s.generatedAt +
                               "\",\"stations\":" + std::to_string(liveStations(s)) + ",\"lastPollAt\":\"";
    EXPECT_EQ(ok.body.rfind(prefix, 0), 0u) << ok.body;
    EXPECT_NE(ok.body.find("\"lastPollOk\":true,\"lastError\":null,\"lastRecordOk\":true,\"lastRecordError\":null,"
                           "\"feedAgeSeconds\":"),
              std::string::npos)
        << ok.body;
    EXPECT_NE(ok.body.find(",\"stale\":false}\n"), std::string::npos);
    // The feed was stamped a minute ago.
    const auto age = ok.body.find("\"feedAgeSeconds\":");
    ASSERT_NE(age, std::string::npos);
    // 17 is the length of the key with its quotes and colon, so strtol starts at the first digit
    // and stops at the comma or brace after the number.
    const long seconds = std::strtol(ok.body.c_str() + age + 17, nullptr, 10);
    EXPECT_GE(seconds, 60);
    // The stamp was 60 s old when Running was made; the upper limit leaves another minute for
    // start-up and the requests before this one.
    EXPECT_LT(seconds, 120);
}

namespace {

// "name{labels}" -> value, from the text format.
std::map<std::string, double> parseMetrics(const std::string& text) {
    std::map<std::string, double> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Splits at the last space, since label values may contain spaces themselves. The line
        // vorlane_polls_total{outcome="ok"} 1 gives the part up to the brace as key and 1 as
        // value. This relies on lines without the optional timestamp.
        const auto space = line.rfind(' ');
        out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return out;
}

// The service's counters; none while it does not answer yet.
std::map<std::string, double> readMetrics(unsigned short port) {
    auto r = httpRequest(port, "GET", "/metrics");
    // An empty map lets callers poll without a special case: operator[] gives 0 for a series that
    // is not there, so their loops just go round again.
    return r ? parseMetrics(r->body) : std::map<std::string, double>{};
}

std::string promtool() {
    for (const char* p : {"/usr/bin/promtool", "/usr/local/bin/promtool"})
        if (std::filesystem::exists(p)) return p;
    return "";
}

}  // namespace

TEST(Metrics, PassesPromtool) {
    const std::string tool = promtool();
    if (tool.empty()) GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    Running s;
    // These two requests give the output a 4xx series and a gzip answer to report, so promtool
    // sees more than the start-up's requests.
    s.get("/nope");
    s.get("/api/stations", {{"Accept-Encoding", "gzip"}});
    const RawResponse m = s.get("/metrics");
    ASSERT_EQ(m.status, 200u);
    EXPECT_EQ(m.header("Content-Type").value_or(""), "text/plain; version=0.0.4; charset=utf-8");
    const std::string path = s.env.dir + "/metrics.txt";
    std::ofstream(path) << m.body;
    // The shell feeds the saved text to promtool and collects both output streams in one file, so
    // that its complaints can be shown when the check fails.
    const std::string cmd = tool + " check metrics < " + path + " > " + path + ".out 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream out(path + ".out");
    std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << said;
    EXPECT_EQ(said, "");  // no lint warning either
}

TEST(Metrics, CountWhatHappened) {
    Running s;
    // The start-up's last request may be counted just after its answer:
    // the figures to start from are the ones that no longer move.
    const std::string stations = R"(vorlane_http_requests_total{route="/api/stations",code="2xx"})";
    // Reads until two looks 20 ms apart show the same count for /api/stations, at most 50 times. A
    // late count from start-up would otherwise turn the growth of 3 expected below into 4.
    auto before = parseMetrics(s.get("/metrics").body);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(20ms);
        auto again = parseMetrics(s.get("/metrics").body);
        if (again[stations] == before[stations]) break;
        before = std::move(again);
    }
    for (int i = 0; i < 3; ++i) s.get("/api/stations");
    s.get("/nope");
    s.get("/map/../map");
    const std::string tag = s.get("/map.js").header("ETag").value_or("");
    s.get("/map.js", {{"If-None-Match", tag}});
    // An answer is counted once it is written, so the client may read it
    // first: the last two are awaited.
    std::map<std::string, double> after;
    // Captures by reference, so it follows each new reading put into after. A series that first
    // appears after the start counts from 0, because operator[] supplies the missing value.
    auto grew = [&](const std::string& series) { return after[series] - before[series]; };
    // The two awaited series belong to the redirect and the 304. Gives up after about 2 s and
    // leaves the failure to the checks below.
    for (int i = 0; i < 100; ++i) {
        after = parseMetrics(s.get("/metrics").body);
        if (grew(R"(vorlane_http_requests_total{route="none",code="3xx"})") >= 1 &&
            grew(R"(vorlane_http_requests_total{route="/map.js",code="3xx"})") >= 1)
            break;
        std::this_thread::sleep_for(20ms);
    }

    EXPECT_EQ(grew(R"(vorlane_http_requests_total{route="/api/stations",code="2xx"})"), 3);
    EXPECT_EQ(grew(R"(vorlane_http_request_duration_seconds_count{route="/api/stations"})"), 3);
    // An unknown path is counted under the route "/", while the redirect of the unclean path is
    // counted under "none".
    EXPECT_EQ(grew(R"(vorlane_http_requests_total{route="/",code="4xx"})"), 1);
    EXPECT_EQ(grew(R"(vorlane_http_requests_total{route="none",code="3xx"})"), 1);
    EXPECT_EQ(grew(R"(vorlane_http_requests_total{route="/map.js",code="2xx"})"), 1);
    EXPECT_EQ(grew(R"(vorlane_http_requests_total{route="/map.js",code="3xx"})"), 1);
    // Reading the metrics is itself a request, and the loops above make a varying number of them,
    // so no exact figure can be expected.
    EXPECT_GE(grew(R"(vorlane_http_requests_total{route="/metrics",code="2xx"})"), 1);  // the first read at least
    // Buckets are cumulative and +Inf holds all observations. This is a total since the process
    // started, with the start-up's requests in it, hence at least 3 and not exactly 3.
    EXPECT_GE(after[R"(vorlane_http_request_duration_seconds_bucket{route="/api/stations",le="+Inf"})"], 3);

    EXPECT_EQ(after["vorlane_build_info{version=\"" + std::string(vorlaneVersion()) + "\"}"], 1);
    // Totals, not growth: the process is fresh and has polled once. A second poll during the test
    // would break this and the two counts of 1 below.
    EXPECT_EQ(after[R"(vorlane_polls_total{outcome="ok"})"], 1);
    EXPECT_EQ(after[R"(vorlane_polls_total{outcome="error"})"], 0);
    EXPECT_EQ(after["vorlane_poll_duration_seconds_count"], 1);
    EXPECT_EQ(after["vorlane_record_duration_seconds_count"], 1);
    EXPECT_EQ(after["vorlane_live_stations"], liveStations(s));
    auto stamp = parseRfc3339(s.generatedAt);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(after["vorlane_feed_generated_timestamp_seconds"], static_cast<double>(stamp->unixSeconds));
    const double now = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(after["vorlane_last_poll_success_timestamp_seconds"], now, 60);
    EXPECT_GE(after["vorlane_open_connections"], 1);  // the one asking
    for (const char* step : {"begin", "insert", "region_insert", "station_insert", "commit", "prune", "query"})
        EXPECT_EQ(after[std::string("vorlane_db_errors_total{step=\"") + step + "\"}"], 0) << step;
    EXPECT_GT(after["process_resident_memory_bytes"], 1 << 20);
    EXPECT_GE(after["process_open_fds"], 4);
    EXPECT_GE(after["process_max_fds"], after["process_open_fds"]);
    EXPECT_NEAR(after["process_start_time_seconds"], now, 120);
    EXPECT_GE(after["process_cpu_seconds_total"], 0);
}

TEST(Metrics, FailedPollsAndDatabaseErrorsByStep) {
    // A first run makes the schema; then station rows are refused.
    ServiceEnv env;
    const std::string generatedAt = utcSecondsAgo(30);
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(generatedAt, manyStations(20)))));
    {
        ServiceProcess first(env.vars());
        ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << first.log();
        // The wait after the kill matters: the second process uses the same port and database, so
        // the first must be gone before it starts.
        first.kill(SIGKILL);
        first.waitExit(5s);
    }
    {
        RawConn side(env.dbPath);
        sqlite3_busy_timeout(side.get(), 5000);
        // RAISE(ABORT) undoes just the refused INSERT and leaves the transaction open. The service
        // can thus go on to the next row and still commit, which is why the commit step is
        // expected to show no error. The text 'refused' comes back in the awaited log line.
        side.exec("CREATE TRIGGER refuse BEFORE INSERT ON station_prices BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // Stamped later than the first run's document, so the second process has a new generation to
    // record, and set before that process starts.
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(0), manyStations(20, 1)))));
    ServiceProcess svc(env.vars());
    ASSERT_TRUE(svc.waitForLog("db recording failed: 20 station rows not stored: refused\n", 10s)) << svc.log();
    ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200));
    std::map<std::string, double> m;
    for (int i = 0; i < 500; ++i) {
        m = readMetrics(env.port);
        if (m[R"(vorlane_polls_total{outcome="ok"})"] == 1) break;
        std::this_thread::sleep_for(20ms);
    }
    // One error for each refused row, not one for the whole recording: 20 refused rows must give
    // 20 here.
    EXPECT_EQ(m[R"(vorlane_db_errors_total{step="station_insert"})"], m["vorlane_live_stations"]);
    EXPECT_GT(m["vorlane_live_stations"], 0);
    EXPECT_EQ(m[R"(vorlane_db_errors_total{step="insert"})"], 0);
    EXPECT_EQ(m[R"(vorlane_db_errors_total{step="commit"})"], 0);
    // The poll itself went well: the generation is live.
    EXPECT_EQ(m[R"(vorlane_polls_total{outcome="ok"})"], 1);

    // A feed that cannot be read: a failed poll, nothing live.
    ServiceEnv down;
    // A new environment with its own database, so nothing from the runs above can make a station
    // live.
    down.feed.setReply(FeedReply::withStatus(404, "gone"));
    ServiceProcess svc2(down.vars());
    ASSERT_TRUE(svc2.waitForLog("fetch error: ", 10s));
    std::map<std::string, double> m2;
    // The line is logged before the poll's end is counted.
    for (int i = 0; i < 500; ++i) {
        m2 = readMetrics(down.port);
        // Waits for the duration count, which grows whether the poll went well or not; the outcome
        // is checked afterwards.
        if (m2["vorlane_poll_duration_seconds_count"] == 1) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(m2[R"(vorlane_polls_total{outcome="error"})"], 1);
    EXPECT_EQ(m2[R"(vorlane_polls_total{outcome="ok"})"], 0);
    EXPECT_EQ(m2["vorlane_live_stations"], 0);
    EXPECT_EQ(m2["vorlane_last_poll_success_timestamp_seconds"], 0);
}
