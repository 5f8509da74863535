// What the poll publishes and what the route table keeps of it: a new
// number only when stored rows or the live list changed, the region list
// read once and then grown by recordings, kept answers that follow.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/publish.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "support/ask_route.hpp"
#include "support/service_routes.hpp"
#include "support/stations.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

StationsResponse feed(std::string stamp, std::vector<Station> stations) {
    return StationsResponse{std::move(stamp), std::move(stations)};
}

std::shared_ptr<const Generation> live(const StationsResponse& r) {
    return makeGeneration(std::make_shared<const StationsResponse>(r));
}

class Publications : public ::testing::Test {
protected:
    void SetUp() override {
        tdb.exec("INSERT INTO region_snapshots VALUES ('2026-01-01T00:00:00Z', 'Laval', 150, 140, 160, 0, 0, 1)");
        makeServiceRoutes(tdb, services, router);
    }
    std::uint64_t number() const { return services->publication.get()->number; }
    std::string regions() { return std::string(askRoute(router, "/api/regions").bodyView()); }

    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
};

TEST_F(Publications, ANewNumberOnlyWhenRowsOrTheLiveListChanged) {
    const auto a = feed(agoUtc(1h), {testStation("1 rue A", "Laval", 150)});
    const std::uint64_t start = number();
    publishLive(*services, live(a));
    EXPECT_EQ(number(), start + 1);
    publishLive(*services, live(a));  // the same bytes again
    EXPECT_EQ(number(), start + 1);
    recordAndPublish(*services, a);
    EXPECT_EQ(number(), start + 2);
    ASSERT_TRUE(services->publication.get()->changes);
    recordAndPublish(*services, a);  // stored already: no row changed
    EXPECT_EQ(number(), start + 2);
    publishLive(*services, live(feed(agoUtc(1h), {testStation("1 rue A", "Laval", 151)})));
    EXPECT_EQ(number(), start + 3);
}

// Read once at start; recordings add what they wrote, in byte order. A row
// written behind the poll's back stays unseen until a scan.
TEST_F(Publications, TheRegionListIsReadOnceThenGrownByRecordings) {
    EXPECT_EQ(regions(), "[\"Laval\"]\n");
    tdb.exec("INSERT INTO region_snapshots VALUES ('2026-01-01T00:00:00Z', 'Abitibi', 150, 140, 160, 0, 0, 1)");
    EXPECT_EQ(regions(), "[\"Laval\"]\n");
    std::vector<Station> stations;
    for (const char* r : {"Montréal", "Montérégie", "Laval", "A & B"})
        stations.push_back(testStation(std::string("1 rue ") + r, r, 150));
    recordAndPublish(*services, feed(agoUtc(1h), stations));
    // "r" before "é"; the ampersand written as \u0026.
    EXPECT_EQ(regions(), "[\"A \\u0026 B\",\"Laval\",\"Montréal\",\"Montérégie\"]\n");
    const auto list = services->publication.get()->regions;
    recordAndPublish(*services, feed(agoUtc(30min), {testStation("1 rue Laval", "Laval", 150)}));
    EXPECT_EQ(services->publication.get()->regions, list) << "nothing new: the same list";
}

TEST_F(Publications, AFailedScanLeavesTheListToTheTable) {
    tdb.exec("ALTER TABLE region_snapshots RENAME TO kept_aside");
    testing::internal::CaptureStderr();
    makeServiceRoutes(tdb, services, router);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("query regions: "), std::string::npos);
    EXPECT_FALSE(services->publication.get()->regions);
    EXPECT_EQ(askRoute(router, "/api/regions").status, 500u);
    tdb.exec("ALTER TABLE kept_aside RENAME TO region_snapshots");
    EXPECT_EQ(regions(), "[\"Laval\"]\n");
}

// A station's answers are kept until a recording or a new live list, and
// served on the connection's thread meanwhile with the very same bytes.
TEST_F(Publications, KeptAnswersFollowThePublication) {
    const auto r = feed(agoUtc(2h), {testStation("1 rue A", "Laval", 150)});
    publishLive(*services, live(r));
    recordAndPublish(*services, r);
    const Route* route = nullptr;
    Response redirect;
    Request req;
    req.method = "GET";
    req.path = "/api/station";
    req.query = "address=1%20rue%20A";
    route = router.select(req, redirect);
    ASSERT_TRUE(route && route->fast);
    EXPECT_FALSE(route->fast(req));  // not built yet
    const Response first = askRoute(router, "/api/station", "address=1%20rue%20A");
    ASSERT_EQ(first.status, 200u);
    auto quick = route->fast(req);
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, first.body);

    // A write the poll did not make: the kept answer stands.
    tdb.exec("INSERT INTO station_prices VALUES ('1 rue A', " + sqlText(agoUtc(90min)) + ", 140, 0, 0)");
    EXPECT_EQ(askRoute(router, "/api/station", "address=1%20rue%20A").body, first.body);
    // A recording: read again, the outside row with it.
    recordAndPublish(*services, feed(agoUtc(30min), {testStation("1 rue A", "Laval", 152)}));
    auto v = boost::json::parse(askRoute(router, "/api/station", "address=1%20rue%20A").bodyView()).as_object();
    EXPECT_EQ(v.at("prices").as_array().size(), 3u);
    EXPECT_EQ(v.at("station").at("regular").to_number<double>(), 150);
    // A new live list: the station's current prices follow.
    publishLive(*services, live(feed(agoUtc(30min), {testStation("1 rue A", "Laval", 152)})));
    v = boost::json::parse(askRoute(router, "/api/station", "address=1%20rue%20A").bodyView()).as_object();
    EXPECT_EQ(v.at("station").at("regular").to_number<double>(), 152);
    // Refused answers are never kept.
    EXPECT_EQ(askRoute(router, "/api/station", "address=nowhere").status, 404u);
    EXPECT_FALSE(route->fast([] {
        Request q;
        q.path = "/api/station";
        q.query = "address=nowhere";
        return q;
    }()));
}

}  // namespace
