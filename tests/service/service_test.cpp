// The real executable against a local feed server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_process.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

// Builds a feed of two stations in which only the timestamp and the first station's regular price
// vary. The cent sign is appended here, so the caller passes a bare number such as 165.9. The
// other prices are fixed and cover a number without the sign and the text N/D.
std::string feedJson(const std::string& generatedAt, const std::string& regular) {
    return R"({"type":"FeatureCollection","metadata":{"generated_at":")" + generatedAt +
           R"(","total_stations":2},"features":[
      {"geometry":{"coordinates":[-73.56,45.5]},"properties":{"Name":"Station <A> & fils","brand":"Shell",
        "Address":"12 rue Principale","PostalCode":"H1H 1H1","Region":"Montréal",
        "Prices":[{"GasType":"Régulier","Price":")" +
           regular + R"(¢","IsAvailable":true},
                  {"GasType":"Diesel","Price":"180.5¢","IsAvailable":true}]}},
      {"geometry":{"coordinates":[-71.2,46.8]},"properties":{"Name":"B","brand":"Esso","Address":"1 boul. Laurier",
        "PostalCode":"G1G 1G1","Region":"Capitale-Nationale",
        "Prices":[{"GasType":"Régulier","Price":"170.0","IsAvailable":true},
                  {"GasType":"Super","Price":"N/D","IsAvailable":true}]}}]})";
}

// The exact bytes served for feedJson with 2026-04-04T18:00:00Z and 165.9. Coordinates arrive as
// longitude, latitude, so [-73.56,45.5] becomes lat 45.5 and lng -73.56. The price 170.0 is
// written as 170, and a fuel that is N/D or not listed becomes 0. The characters <, > and & are
// escaped, while accented letters stay as they are.
const char* kExpectedStations =
    R"({"lastUpdated":"2026-04-04T18:00:00Z","stations":[)"
    R"({"name":"Station \u003cA\u003e \u0026 fils","brand":"Shell","address":"12 rue Principale","region":"Montréal",)"
    R"("postalCode":"H1H 1H1","lat":45.5,"lng":-73.56,"regular":165.9,"super":0,"diesel":180.5},)"
    R"({"name":"B","brand":"Esso","address":"1 boul. Laurier","region":"Capitale-Nationale","postalCode":"G1G 1G1",)"
    R"("lat":46.8,"lng":-71.2,"regular":170,"super":0,"diesel":0}]})"
    "\n";

// What one service run needs: a feed to poll, a directory for the database and a port. Starting
// several processes on the same Env makes them share the database file, which the restart test
// relies on.
struct Env {
    FeedServer feed;
    std::string dir = makeTempDir();
    unsigned short port = freePort();
    // Returns a new map on each call, so a test can overwrite one entry before the start without
    // touching the Env.
    std::map<std::string, std::string> vars() const {
        return {{"PORT", std::to_string(port)}, {"VORLANE_DB", dir + "/vorlane.db"}, {"VORLANE_FEED_URL", feed.url()}};
    }
    // Locals are destroyed in reverse order, so a ServiceProcess declared after its Env is gone
    // before the directory is removed.
    ~Env() { std::filesystem::remove_all(dir); }
};

// Sleeps 250 times 20 ms, so it gives up after 5 seconds plus the time of the requests. A request
// that gets no response counts as not yet, which covers a service that is still starting.
std::optional<RawResponse> waitForStatus(unsigned short port, const std::string& target, unsigned status) {
    for (int i = 0; i < 250; ++i) {
        auto r = httpRequest(port, "GET", target);
        if (r && r->status == status) return r;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

}  // namespace

TEST(Service, ServesTheFeedAfterTheFirstPoll) {
    Env env;
    FeedReply slow = FeedReply::ok(gzipString(feedJson("2026-04-04T18:00:00Z", "165.9")));
    slow.delay = 1500ms;  // time to see the answer before the first poll
    env.feed.setReply(slow);
    ServiceProcess svc(env.vars());
    ASSERT_TRUE(svc.waitForLog(
        "Listening on http://localhost:" + std::to_string(env.port) + " (vorlane " VORLANE_PROJECT_VERSION ")\n", 5s))
        << svc.log();

    // This must be seen within the 1.5 seconds for which the feed holds back its reply; afterwards
    // the route answers 200.
    auto early = waitForStatus(env.port, "/api/stations", 503);
    ASSERT_TRUE(early) << svc.log();
    EXPECT_EQ(early->body, "data not yet available, please retry shortly\n");
    EXPECT_EQ(early->header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    // Only the answer with data may be cached: the 200 below carries max-age=300, the 503 no such
    // header.
    EXPECT_FALSE(early->header("Cache-Control"));

    auto ok = waitForStatus(env.port, "/api/stations", 200);
    ASSERT_TRUE(ok) << svc.log();
    EXPECT_EQ(ok->body, kExpectedStations);
    EXPECT_EQ(ok->header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(ok->header("Cache-Control").value_or(""), "public, max-age=300");
    // The route makes no difference between the methods: a POST gets the same body as a GET.
    auto post = httpRequest(env.port, "POST", "/api/stations");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->body, kExpectedStations);

    // Too small to be worth compressing: the same bytes for a gzip client.
    auto small = httpRequest(env.port, "GET", "/api/stations", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->header("Content-Encoding"));
    EXPECT_EQ(small->body, kExpectedStations);

    // Asserted rather than expected, because at(0) below would throw on an empty list.
    ASSERT_GE(env.feed.requestCount(), 1u);
    auto req = env.feed.requests().at(0);
    EXPECT_EQ(req.header("Accept-Encoding").value_or(""), "gzip");
    EXPECT_EQ(req.header("User-Agent").value_or(""), "vorlane-quebec-map/1.0");
    EXPECT_TRUE(svc.waitForLog("Fetching GeoJSON data from upstream...", 1s));
    EXPECT_TRUE(svc.waitForLog("Parsed 2 stations (last updated: 2026-04-04T18:00:00Z)", 1s));

    // The root, the scripts and unknown paths.
    auto root = httpRequest(env.port, "GET", "/?a=b");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 303u);
    EXPECT_EQ(root->header("Location").value_or(""), "/map");
    // Unlike the short station list above, the script is sent compressed to a client that accepts
    // gzip.
    auto js = httpRequest(env.port, "GET", "/map.js", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200u);
    EXPECT_EQ(js->header("Content-Type").value_or(""), "text/javascript; charset=utf-8");
    EXPECT_EQ(js->header("Cache-Control").value_or(""), "no-cache");
    EXPECT_EQ(js->header("Content-Encoding").value_or(""), "gzip");
    auto missing = httpRequest(env.port, "GET", "/static/map.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404u);
    EXPECT_EQ(missing->body, "404 page not found\n");
}

// The recording follows the publish: waits until the history holds n generations.
std::optional<RawResponse> waitForGenerations(unsigned short port, long n) {
    for (int i = 0; i < 400; ++i) {
        auto stats = httpRequest(port, "GET", "/api/stats?days=0");
        // Counts opening braces: one for the enclosing object and one for each generation, so two
        // generations give three. An object nested inside an entry would break this count.
        if (stats && std::count(stats->body.begin(), stats->body.end(), '{') == n + 1) return stats;
        std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
}

// Runs three processes in turn on the same port and database file, each with a newer feed. Round k
// waits for k + 1 generations, which can be reached only if the rows of the earlier processes
// survived the restart.
TEST(Service, RestartWithAChangedFeedRecordsBothGenerations) {
    Env env;
    // Recorded with the real clock: the deltas window is the last 48 hours.
    const std::time_t base = std::time(nullptr);
    // Formats a UTC time, as the Z suffix requires. All stamps derive from one base, so stamp(30)
    // and stamp(0) are exactly 30 minutes apart however long the rounds take.
    auto stamp = [base](int minutesAgo) {
        std::time_t t = base - minutesAgo * 60;
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        return std::string(buf);
    };
    const std::string feeds[] = {feedJson("2026-04-04T18:00:00Z", "165.9"), feedJson(stamp(30), "150"),
                                 feedJson(stamp(0), "153")};
    std::optional<RawResponse> stats;
    for (long k = 0; k < 3; ++k) {
        env.feed.setReply(FeedReply::ok(gzipString(feeds[k])));
        ServiceProcess svc(env.vars());
        stats = waitForGenerations(env.port, k + 1);
        ASSERT_TRUE(stats) << "generation " << k << "\n" << svc.log();
        // The first two rounds only build up the history; the answers are checked once all three
        // generations are stored.
        if (k < 2) continue;
        EXPECT_NE(stats->body.find("\"generatedAt\":\"2026-04-04T18:00:00Z\""), std::string::npos);
        auto deltas = httpRequest(env.port, "GET", "/api/station-deltas");
        ASSERT_TRUE(deltas);
        EXPECT_EQ(deltas->header("Cache-Control").value_or(""), "public, max-age=300");
        // With the first feed outside the window, the change runs from 150 to 153: 3 / 150 is 2
        // percent, over 30 minutes or 0.5 hours. Diesel stays at 180.5 and gives 0, and this
        // station lists no super price, which gives null.
        EXPECT_NE(deltas->body.find(R"("12 rue Principale":{"regular":2,"super":null,"diesel":0,"elapsedHours":0.5})"),
                  std::string::npos)
            << deltas->body;
    }
}

// Three separate starts, each with its own Env and one obstacle. They end with status 1, whereas a
// wrong argument or setting ends with 2 in the tests below.
TEST(Service, StartUpFailuresEndWithStatusOne) {
    {
        Env env;
        auto vars = env.vars();
        // SQLite creates a missing database file but not missing directories, so the failure shows
        // up at the first table.
        vars["VORLANE_DB"] = env.dir + "/no/such/dir/x.db";
        ServiceProcess svc(vars);
        EXPECT_EQ(svc.waitExit(5s), 1);
        EXPECT_NE(svc.log().find("db init: create table: "), std::string::npos) << svc.log();
    }
    {
        // A file from a newer version of the service.
        Env env;
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open((env.dir + "/vorlane.db").c_str(), &c), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(c,
                               "CREATE TABLE schema_steps (step INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                               "applied_at TEXT NOT NULL); INSERT INTO schema_steps VALUES (999, 'later', 'x')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the service starts, so that this connection holds nothing on the file.
        sqlite3_close(c);
        ServiceProcess svc(env.vars());
        EXPECT_EQ(svc.waitExit(5s), 1);
        // The text stops before the number of this version's own last step, so adding a step does
        // not break the check.
        EXPECT_NE(svc.log().find("db init: schema: the file is at step 999, newer than this version's "),
                  std::string::npos)
            << svc.log();
    }
    {
        Env env;
        FeedServer taken;  // something already listens on this port
        auto vars = env.vars();
        vars["PORT"] = std::to_string(taken.port());
        ServiceProcess svc(vars);
        EXPECT_EQ(svc.waitExit(5s), 1);
        std::string log = svc.log();
        auto listening = log.find("Listening on http://localhost:" + std::to_string(taken.port()));
        auto failure = log.find("address already in use");
        // The capital letter depends on which library words the system error, so both spellings
        // are accepted.
        if (failure == std::string::npos) failure = log.find("Address already in use");
        EXPECT_NE(listening, std::string::npos) << log;
        EXPECT_NE(failure, std::string::npos) << log;
        // Compares positions in the log: the listening line comes before the failure. A missing
        // failure text would be npos, the largest value, and pass here, hence the separate check
        // above.
        EXPECT_LT(listening, failure);
    }
}

namespace {

// Runs the executable with arguments; its exit status and what it wrote
// on both streams.
std::pair<int, std::string> runWith(const std::string& args) {
    // popen reads only standard output, so 2>&1 brings in the error stream as well. The quotes
    // keep a path with spaces together, while args is left for the shell to split.
    const std::string cmd = std::string("'") + VORLANE_BINARY + "' " + args + " 2>&1 </dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, ""};
    std::string out;
    char buf[4096];
    // Reads to the end of the output before pclose, so a child with much to say is not cut off or
    // stuck on a full pipe.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = pclose(p);
    // pclose returns a wait status, not the exit code itself. An end other than a normal exit
    // gives -1, which no expected status can match.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(Service, CommandLineHelpAndVersionStartNothing) {
    // PORT points at a listener of the test's own: a server start would fail.
    FeedServer taken;
    // Set in the test process itself, because the child started through popen inherits its
    // environment.
    setenv("PORT", std::to_string(taken.port()).c_str(), 1);
    auto [helpStatus, help] = runWith("--help");
    EXPECT_EQ(helpStatus, 0) << help;
    for (const char* line : {"Usage: vorlane [--help | --version]\n", "\n  PORT ", "\n  VORLANE_DB ",
                             "\n  VORLANE_PUSH_CONTACT ", "\n  VORLANE_PUSH_ALLOW ", "\n  VORLANE_FEED_URL ",
                             "\n  VORLANE_LIBRARIES ", "\n  VORLANE_TILE_URL ", "README.md"})
        EXPECT_NE(help.find(line), std::string::npos) << line << " in " << help;
    EXPECT_EQ(help.find("Listening"), std::string::npos) << help;

    // Compares the whole output of both streams, so one extra line of logging would fail the
    // check.
    EXPECT_EQ(runWith("--version"), std::make_pair(0, std::string("vorlane " VORLANE_PROJECT_VERSION "\n")));
    auto [wrongStatus, wrong] = runWith("--serve");
    EXPECT_EQ(wrongStatus, 2);
    EXPECT_NE(wrong.find("unknown argument"), std::string::npos) << wrong;
    // Reached even after a failed check, since EXPECT does not return. Otherwise PORT would stay
    // set for the tests that follow in this process.
    unsetenv("PORT");
}

TEST(Service, SettingThatCanNeverWorkStopsTheStart) {
    // The url field holds the value of whatever variable is named, also for VORLANE_LIBRARIES,
    // where it is a plain word. The last field is a fragment that the log must contain.
    struct Case {
        const char* var;
        const char* url;
        const char* says;
    } cases[] = {
        {"VORLANE_FEED_URL", "ftp://example.org/stations.geojson.gz",
         "VORLANE_FEED_URL: scheme ftp is not http, https or file"},
        {"VORLANE_FEED_URL", "notaurl", "VORLANE_FEED_URL: not a URL: notaurl"},
        {"VORLANE_FEED_URL", "https://", "VORLANE_FEED_URL: no host: https://"},
        {"VORLANE_FEED_URL", "http://exa mple.org/x", "VORLANE_FEED_URL: not a URL"},
        {"VORLANE_LIBRARIES", "local", "VORLANE_LIBRARIES: \"local\" is neither self nor cdn"},
        {"VORLANE_TILE_URL", "ftp://tiles.example.org/{z}/{x}/{y}.png", "VORLANE_TILE_URL: "},
    };
    for (const Case& c : cases) {
        // All rounds fail on the same source lines, so the trace adds the value that was being
        // tried.
        SCOPED_TRACE(c.url);
        // A new directory for each round, so the check for the database file at the end concerns
        // this start alone.
        Env env;
        auto vars = env.vars();
        // Replaces one entry in settings that otherwise work, so the exit can be put down to this
        // value.
        vars[c.var] = c.url;
        ServiceProcess svc(vars);
        EXPECT_EQ(svc.waitExit(5s), 2);
        EXPECT_NE(svc.log().find(c.says), std::string::npos) << svc.log();
        // Stopped before anything was opened.
        EXPECT_FALSE(std::filesystem::exists(env.dir + "/vorlane.db"));
    }
}
