/*
 * Calls the JSON API handlers directly, with no router or socket between, and compares status,
 * headers and exact body bytes. A test builds a Request, passes it through readParams where the
 * handler takes parameters, and hands the result over with Sources drawn from the fixture. The
 * fixture holds two connections to one temporary database file: the handlers' own, and a raw one
 * by which tests seed rows, drop tables or hold a lock without the handlers taking part. The
 * schema has to be there first, so the handlers' database is opened before the raw connection.
 */
#include <gtest/gtest.h>

#include <thread>

#include "http/message.hpp"
#include "store/record.hpp"
#include "support/sources.hpp"
#include "support/temp_db.hpp"
#include "web/api.hpp"
#include "web/templates.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

Request get(std::string query, std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    r.query = std::move(query);
    return r;
}

std::string header(const Response& r, std::string_view name) {
    auto v = r.header(name);
    return v ? std::string(*v) : "<none>";
}

// Members are destroyed in reverse order: the sources go before the templates and database they
// were built from, and the directory goes after both connections to the file in it.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("api.db");
        db = mustInit(path);
        ASSERT_TRUE(db);
        raw = std::make_unique<RawConn>(path);
        auto assets = pageAssets({});
        ASSERT_TRUE(assets) << assets.error().message;
        auto tmpl = loadTemplates(*assets);
        ASSERT_TRUE(tmpl) << tmpl.error().message;
        templates = *tmpl;
        sources = std::make_unique<TestSources>(*db, *templates);
    }
    Sources src() { return (*sources)(); }
    TempDir dir;
    std::string path;
    std::shared_ptr<Db> db;
    std::unique_ptr<RawConn> raw;
    std::shared_ptr<const Templates> templates;
    std::unique_ptr<TestSources> sources;
};

// The body is compared as text, not as parsed JSON, so key order, number format, escapes and the
// closing newline are all pinned.
void expectJson(const Response& r, const std::string& body) {
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    EXPECT_EQ(r.bodyView(), body + "\n");
}

// An error must carry no Cache-Control: the deltas allow 300 seconds of public caching on success,
// and a failure must not be kept that way.
void expectText(const Response& r, unsigned status, const std::string& body) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(r, "Cache-Control"), "<none>");
    EXPECT_EQ(r.bodyView(), body + "\n");
}

// With no rows a series and the region list are null, while the deltas are an empty object. The
// loop shows that the method changes nothing for the handlers that are given the request.
TEST_F(Api, EmptyDatabase) {
    for (const char* method : {"GET", "POST", "DELETE"}) {
        SCOPED_TRACE(method);
        expectJson(handleStats(readParams(get("", method)), src()), "{\"snapshots\":null}");
        expectJson(handleRegions(src()), "null");
        expectJson(handleRegionStats(readParams(get("region=Laval", method)), src()), "{\"snapshots\":null}");
        Response deltas = handleStationDeltas(src());
        expectJson(deltas, "{}");
        EXPECT_EQ(header(deltas, "Cache-Control"), "public, max-age=300");
        EXPECT_EQ(header(handleStats(readParams(get("")), src()), "Cache-Control"), "<none>");
    }
}

// With the table gone, a handler that queried before checking its parameter would answer 500
// instead of 400.
TEST_F(Api, MissingRegionIsRefusedBeforeTheDatabase) {
    raw->exec("DROP TABLE region_snapshots");
    // An empty first value counts as missing even when a second one is filled, and so does a value
    // with a broken percent escape.
    for (const char* query : {"", "region=", "days=7", "region=&region=Laval", "region=%zz"})
        expectText(handleRegionStats(readParams(get(query)), src()), 400, "missing region parameter");
}

TEST_F(Api, SeededDatabase) {
    // Two generations recorded the way the poller does it, a third far back.
    const std::string t1 = agoUtc(2h), t2 = agoUtc(1h), t0 = agoUtc(30 * 24h);
    // The 30-day-old row lies outside the default window, so it may appear only when all history
    // is asked for.
    raw->exec("INSERT INTO snapshots VALUES (" + sqlText(t0) + ", " + sqlText(t0) + ", 140, 130, 150, 0, 0, 2)");
    raw->exec("INSERT INTO region_snapshots VALUES (" + sqlText(t0) +
              ", 'Bas-Saint-Laurent & Gaspésie',"
              " 140, 130, 150, 0, 0, 2)");
    // Super is left unset, which the answers show as an average of 0 and a delta of null.
    auto station = [](std::string address, std::string region, double regular, double diesel) {
        Station s;
        s.Address = std::move(address);
        s.Region = std::move(region);
        s.Regular = regular;
        s.Diesel = diesel;
        return s;
    };
    // A price of 0 means no price and stays out of the average: regular is (150 + 160) / 2 = 155,
    // but diesel is 150, from the first station alone.
    EXPECT_TRUE(recordFetch(
        *db, StationsResponse{t1, {station("1 rue <A>", "Laval", 150, 150), station("2 rue B", "Montréal", 160, 0)}}));
    EXPECT_TRUE(recordFetch(
        *db,
        StationsResponse{t2, {station("1 rue <A>", "Laval", 153, 148.5), station("2 rue B", "Montréal", 160, 0)}}));
    // The test does not choose the fetch time, so it is read back from the stored row to complete
    // the expected text.
    std::string fetched1 = raw->scalar("SELECT fetched_at FROM snapshots WHERE generated_at = " + sqlText(t1));
    std::string fetched2 = raw->scalar("SELECT fetched_at FROM snapshots WHERE generated_at = " + sqlText(t2));

    std::string week = "{\"snapshots\":[{\"generatedAt\":\"" + t1 + "\",\"fetchedAt\":\"" + fetched1 +
                       "\",\"regularAvg\":155,\"regularMin\":150,\"regularMax\":160,\"superAvg\":0,"
                       "\"dieselAvg\":150,\"stationCount\":2},{\"generatedAt\":\"" +
                       t2 + "\",\"fetchedAt\":\"" + fetched2 +
                       "\",\"regularAvg\":156.5,\"regularMin\":153,\"regularMax\":160,\"superAvg\":0,"
                       "\"dieselAvg\":148.5,\"stationCount\":2}]}";
    expectJson(handleStats(readParams(get("")), src()), week);
    // An unreadable day count falls back to the default window, which here holds the same rows as
    // days=7.
    expectJson(handleStats(readParams(get("days=abc")), src()), week);
    expectJson(handleStats(readParams(get("days=7", "POST")), src()), week);
    // Only the exact text "0" asks for all history; "00" is a window of no days and finds nothing.
    expectJson(handleStats(readParams(get("days=00")), src()), "{\"snapshots\":null}");
    Response all = handleStats(readParams(get("days=0")), src());
    // The fixed text before the date is 30 characters long, so 42 takes in the first 12 of the
    // time stamp, up to the first digit of the hour.
    EXPECT_EQ(all.bodyView().substr(0, 42), "{\"snapshots\":[{\"generatedAt\":\"" + t0.substr(0, 12));
    // Dropping the 14 characters of {"snapshots":[ leaves the two recent records and the closing
    // brackets, which must follow the old record directly.
    EXPECT_TRUE(all.bodyView().ends_with("}," + week.substr(14) + "\n")) << all.bodyView();

    expectJson(handleRegions(src()), "[\"Bas-Saint-Laurent \\u0026 Gaspésie\",\"Laval\",\"Montréal\"]");
    expectJson(handleRegionStats(readParams(get("region=Montr%C3%A9al&days=1")), src()),
               "{\"snapshots\":[{\"generatedAt\":\"" + t1 +
                   "\",\"fetchedAt\":\"\",\"regularAvg\":160,"
                   "\"regularMin\":160,\"regularMax\":160,\"superAvg\":0,\"dieselAvg\":0,\"stationCount\":1},"
                   "{\"generatedAt\":\"" +
                   t2 +
                   "\",\"fetchedAt\":\"\",\"regularAvg\":160,\"regularMin\":160,"
                   "\"regularMax\":160,\"superAvg\":0,\"dieselAvg\":0,\"stationCount\":1}]}");
    // The plus signs must decode to spaces and %26 to an ampersand; a bare ampersand would end the
    // parameter.
    expectJson(handleRegionStats(readParams(get("region=Bas-Saint-Laurent+%26+Gasp%C3%A9sie&days=0")), src()),
               "{\"snapshots\":[{\"generatedAt\":\"" + t0 +
                   "\",\"fetchedAt\":\"\",\"regularAvg\":140,"
                   "\"regularMin\":130,\"regularMax\":150,\"superAvg\":0,\"dieselAvg\":0,\"stationCount\":2}]}");
    // Region names match by exact case, and an unknown one is an empty series with status 200, not
    // an error.
    expectJson(handleRegionStats(readParams(get("region=montr%C3%A9al")), src()), "{\"snapshots\":null}");

    Response deltas = handleStationDeltas(src());
    expectJson(deltas,
               "{\"1 rue \\u003cA\\u003e\":{\"regular\":2,\"super\":null,\"diesel\":-1,\"elapsedHours\":1},"
               "\"2 rue B\":{\"regular\":0,\"super\":null,\"diesel\":null,\"elapsedHours\":1}}");
    EXPECT_EQ(header(deltas, "Cache-Control"), "public, max-age=300");
}

TEST_F(Api, ErrorsAnswer500) {
    raw->exec("DROP TABLE snapshots");
    raw->exec("DROP TABLE region_snapshots");
    raw->exec("DROP TABLE station_prices");
    expectText(handleStats(readParams(get("")), src()), 500, "db query: no such table: snapshots");
    expectText(handleRegions(src()), 500, "db query: no such table: region_snapshots");
    // A region's series is sized by the fleet's generations first.
    expectText(handleRegionStats(readParams(get("region=Laval")), src()), 500, "db query: no such table: snapshots");
    expectText(handleStationDeltas(src()), 500, "db query: no such table: station_prices");
}

// Another connection holds the database longer than the busy time-out.
TEST_F(Api, LockedDatabaseAnswers500AfterTheBusyTimeout) {
    // The lock is taken on the raw connection, so the handler's own connection has to wait for it.
    raw->exec("BEGIN EXCLUSIVE");
    auto start = std::chrono::steady_clock::now();
    Response r = handleStats(readParams(get("")), src());
    auto waited = std::chrono::steady_clock::now() - start;
    raw->exec("ROLLBACK");
    expectText(r, 500, "db query: database is locked");
    // An earlier answer would mean the time-out was not waited out. There is no upper bound, so a
    // slow machine does not fail the test.
    EXPECT_GE(waited, 4900ms);
}

}  // namespace
