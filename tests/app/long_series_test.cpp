// Series too long to keep are written from the database while sent: the
// same bytes as a built answer, plain or gzip, with a weak tag that
// revalidates, HEAD and Range as the built route answers them, and nothing
// kept. A budget of no bytes (the test's hook) makes a small history long.
#include <gtest/gtest.h>

#include <thread>

#include "app/publish.hpp"
#include "app/routes.hpp"
#include "http/server.hpp"
#include "store/record.hpp"
#include "support/ask_route.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_routes.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

// A service serving its route table on a port of its own.
struct Served {
    std::unique_ptr<Services> services;
    Router router;
    std::unique_ptr<HttpServer> server;
    std::thread thread;

    Served(TestDb& tdb, std::size_t keptAnswerBytes) {
        makeServiceRoutes(tdb, services, router);
        if (testing::Test::HasFatalFailure()) return;
        services->keptAnswerBytes = keptAnswerBytes;
        server = std::make_unique<HttpServer>(router, serviceServerOptions(*services));
        EXPECT_TRUE(server->listen("0"));
        thread = std::thread([this] { (void)server->run(); });
    }
    ~Served() {
        if (!server) return;
        server->stop();
        thread.join();
    }
    unsigned short port() const { return server->port(); }
};

class LongSeries : public testing::Test {
protected:
    void SetUp() override {
        // Two full pages of fleet rows exactly (the last page is empty) and
        // one and a half of Laval's.
        const char* rows = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) ";
        tdb.exec("BEGIN");
        tdb.exec(std::string(rows) +
                 "INSERT INTO snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 300, 'unixepoch'), "
                 "'2025-01-01T00:00:00Z', 150 + i % 7 + 0.125, 140, 160 + i % 3, 170, 165, 2400 FROM n");
        tdb.exec(std::string(rows) +
                 "INSERT INTO region_snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 300, "
                 "'unixepoch'), 'Laval', 151 + i % 5, 141, 161, 171, 166, 90 FROM n WHERE i % 4 != 0");
        tdb.exec("COMMIT");
        built = std::make_unique<Served>(tdb, kKeptAnswerBytes);
        streamed = std::make_unique<Served>(tdb, 0);
    }

    TestDb tdb;
    std::unique_ptr<Served> built, streamed;
};

struct Target {
    const char* path;
    const char* query;
};
const Target kLong[] = {
    {"/api/stats", "days=0"},
    {"/api/stats", "days=7300"},  // a window holding every row
    {"/api/stats/region", "region=Laval&days=0"},
};

TEST_F(LongSeries, WrittenWhileSentAsTheBuiltBytes) {
    for (const Target& t : kLong) {
        const std::string target = std::string(t.path) + "?" + t.query;
        SCOPED_TRACE(target);
        auto whole = httpRequest(built->port(), "GET", target);
        ASSERT_TRUE(whole);
        ASSERT_EQ(whole->status, 200u);
        ASSERT_TRUE(whole->header("Content-Length"));
        for (bool gzip : {false, true}) {
            SCOPED_TRACE(gzip ? "gzip" : "plain");
            std::vector<std::pair<std::string, std::string>> h;
            if (gzip) h.emplace_back("Accept-Encoding", "gzip");
            auto r = httpRequest(streamed->port(), "GET", target, h);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200u);
            EXPECT_TRUE(r->complete);
            EXPECT_EQ(r->header("Transfer-Encoding"), "chunked");
            EXPECT_FALSE(r->header("Content-Length"));
            EXPECT_EQ(r->header("Content-Type"), "application/json");
            EXPECT_EQ(r->header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(r->header("Content-Encoding").has_value(), gzip);
            EXPECT_TRUE(r->header("ETag").value_or("").starts_with("W/\"")) << r->header("ETag").value_or("none");
            EXPECT_EQ(gzip ? gunzipString(r->body) : r->body, whole->body);
        }
    }
    // None is kept; a built one is.
    EXPECT_EQ(streamed->services->answers.keptBytes(), 0u);
    EXPECT_GT(built->services->answers.keptBytes(), 0u);
    // A region without rows has nothing to write: the built null answer.
    auto none = httpRequest(streamed->port(), "GET", "/api/stats/region?region=Nowhere&days=0");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body, "{\"snapshots\":null}\n");
}

TEST_F(LongSeries, ValidatorsHeadAndRangeAsTheRouteHadThem) {
    const std::string target = "/api/stats?days=0";
    auto first = httpRequest(streamed->port(), "GET", target);
    ASSERT_TRUE(first);
    const std::string tag = first->header("ETag").value_or("");
    ASSERT_FALSE(tag.empty());

    // The same tag names the answer again, plain or gzip: 304 with the
    // tag, no body, no piece.
    for (bool gzip : {false, true}) {
        std::vector<std::pair<std::string, std::string>> h{{"If-None-Match", tag}};
        if (gzip) h.emplace_back("Accept-Encoding", "gzip");
        auto again = httpRequest(streamed->port(), "GET", target, h);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304u);
        EXPECT_EQ(again->header("ETag"), tag);
        EXPECT_FALSE(again->header("Transfer-Encoding"));
        EXPECT_EQ(again->body, "");
    }
    auto head = httpRequest(streamed->port(), "HEAD", target);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->header("ETag"), tag);
    EXPECT_EQ(head->body, "");

    // The series never honoured byte ranges: the whole answer, both ways.
    for (Served* s : {built.get(), streamed.get()}) {
        auto ranged = httpRequest(s->port(), "GET", target, {{"Range", "bytes=0-99"}});
        ASSERT_TRUE(ranged);
        EXPECT_EQ(ranged->status, 200u);
        EXPECT_FALSE(ranged->header("Content-Range"));
        EXPECT_EQ(ranged->body, first->body);
    }

    // Another window start or another publication is another tag.
    auto later = httpRequest(streamed->port(), "GET", "/api/stats?days=7300");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->header("ETag"), tag) << "the same rows under the same publication";
    recordAndPublish(*streamed->services, StationsResponse{"2030-01-01T00:00:00Z", {}});
    auto newer = httpRequest(streamed->port(), "GET", target, {{"If-None-Match", tag}});
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->status, 200u);
    EXPECT_NE(newer->header("ETag"), tag);
    EXPECT_NE(newer->body.find("2030-01-01T00:00:00Z"), std::string::npos);
}

// Clients of one series under one publication share its pages: the second
// reads nothing; a new publication reads again.
TEST_F(LongSeries, PagesReadOncePerPublication) {
    const SeriesPieces& pieces = streamed->services->seriesPieces;
    auto first = httpRequest(streamed->port(), "GET", "/api/stats?days=0");
    ASSERT_TRUE(first);
    const auto reads = pieces.builds();
    EXPECT_EQ(reads, 3u) << "two full pages and the empty one that ends the series";
    auto second = httpRequest(streamed->port(), "GET", "/api/stats?days=0", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(gunzipString(second->body), first->body);
    EXPECT_EQ(pieces.builds(), reads);
    recordAndPublish(*streamed->services, StationsResponse{"2030-01-01T00:00:00Z", {}});
    auto newer = httpRequest(streamed->port(), "GET", "/api/stats?days=0");
    ASSERT_TRUE(newer);
    EXPECT_GT(pieces.builds(), reads);
    EXPECT_EQ(newer->body.substr(0, first->body.size() - 3), first->body.substr(0, first->body.size() - 3));
}

}  // namespace
