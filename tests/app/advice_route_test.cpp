// The advice through the service's routes on a seeded history: the JSON
// answer of each region and of the province, the unknown region, the cards
// of the statistics and station pages, and a new answer after a recording.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/json.hpp>

#include "app/publish.hpp"
#include "common/local_time.hpp"
#include "common/timefmt.hpp"
#include "seed/price_paths.hpp"
#include "store/record.hpp"
#include "support/ask_route.hpp"
#include "support/service_routes.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

// In seconds, not calendar weeks: twenty of them back from 7 h on 3 June 2026 is 6 h local time on
// 14 January, across the change to summer time.
constexpr std::int64_t kWeek = 7 * 86400;

// Writes one row per point, to the fleet's table when the region is empty and to the regional one
// otherwise. The point's single price fills all five price columns, and the station count is fixed
// at 10.
void insertSeries(sqlite3* c, const char* region, const std::vector<PricePoint>& points) {
    sqlite3_stmt* s = nullptr;
    const bool fleet = region[0] == '\0';
    // Both statements number their parameters alike: 1 is the time, 2 the price, 3 the region. The
    // fleet's has no third, which is why that binding is skipped below.
    ASSERT_EQ(sqlite3_prepare_v2(c,
                                 fleet ? "INSERT INTO snapshots VALUES (?1, ?1, ?2, ?2, ?2, ?2, ?2, 10)"
                                       : "INSERT INTO region_snapshots VALUES (?1, ?3, ?2, ?2, ?2, ?2, ?2, 10)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    for (const PricePoint& p : points) {
        const std::string stamp = formatUtcSeconds(p.at);
        // SQLite takes its own copy of the stamp, which lives for one turn of the loop; the region
        // outlives the statement and is bound without a copy.
        sqlite3_bind_text(s, 1, stamp.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(s, 2, p.avg);
        if (!fleet) sqlite3_bind_text(s, 3, region, -1, SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        // A statement that has been stepped must be reset before it can take new bindings.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
}

// Seeds four histories that the tests tell apart: a regular cycle for the province and for Laval,
// a walk without a pattern for Gaspésie, and a cycle too short to judge for Estrie. The routes are
// made once the rows are in.
class AdviceRoute : public testing::Test {
protected:
    void SetUp() override {
        // The seeded times and the expected weekday rest on Toronto local time, so without the
        // zone the tests are skipped rather than failed.
        if (!toLocal(0)) GTEST_SKIP() << "no America/Toronto in the time-zone database";
        // Up to a Wednesday 7 h, the morning after Tuesday's hike.
        end = *fromLocal(2026, 6, 3, 7);
        PricePathOptions cycle, walk;
        walk.kind = PricePathKind::walk;
        tdb.exec("BEGIN");
        insertSeries(tdb.side().get(), "", pricePath(cycle, end - 20 * kWeek, end));
        insertSeries(tdb.side().get(), "Laval", pricePath(cycle, end - 20 * kWeek, end));
        insertSeries(tdb.side().get(), "Gaspésie", pricePath(walk, end - 20 * kWeek, end));
        // Two weeks is under the four that the card asks for before it gives advice.
        insertSeries(tdb.side().get(), "Estrie", pricePath(cycle, end - 2 * kWeek, end));
        tdb.exec("COMMIT");
        makeServiceRoutes(tdb, services, router);
    }
    // For answers that must succeed: it checks the status and the closing newline before parsing.
    // The 404 case calls askRoute itself.
    boost::json::object advice(const std::string& query) {
        Response r = askRoute(router, "/api/advice", query);
        EXPECT_EQ(r.status, 200u) << r.bodyView();
        EXPECT_EQ(r.bodyView().back(), '\n');
        return boost::json::parse(r.bodyView()).as_object();
    }
    // Boost.JSON iterates an object in insertion order, so comparing these lists pins the order of
    // the keys in the answer as well as their names.
    std::vector<std::string> keys(const boost::json::object& o) {
        std::vector<std::string> out;
        for (const auto& kv : o) out.emplace_back(kv.key());
        return out;
    }

    // Unix seconds of the newest seeded row, which is the time the advice is given for.
    std::int64_t end = 0;
    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
};

}  // namespace

TEST_F(AdviceRoute, AnswersEveryRegionAndTheProvince) {
    const boost::json::object laval = advice("region=Laval");
    EXPECT_EQ(keys(laval), (std::vector<std::string>{"region", "fuel", "at", "advice", "text", "horizonHours",
                                                     "expectedChangeCents", "backtest"}));
    EXPECT_EQ(laval.at("region"), "Laval");
    EXPECT_EQ(laval.at("fuel"), "regular");
    // The advice is dated by the newest row, not by the clock, so the result does not depend on
    // the day the test runs.
    EXPECT_EQ(laval.at("at"), boost::json::value(formatUtcSeconds(end)));
    EXPECT_EQ(laval.at("advice"), "wait");
    // 72 hours from Wednesday 7 h is Saturday 7 h, hence "samedi" in the text below.
    EXPECT_EQ(laval.at("horizonHours"), 72);
    const double change = laval.at("expectedChangeCents").to_number<double>();
    // A negative change is an expected fall in price. The sentence states it without the sign, so
    // a change of -4.2 reads "d'environ 4.2 ¢/L".
    EXPECT_LT(change, -3);
    char tail[64];
    std::snprintf(tail, sizeof tail, ", d'environ %.1f ¢/L", -change);
    EXPECT_EQ(laval.at("text"),
              boost::json::value(
                  std::string("Attendez si vous pouvez : les prix baissent habituellement d'ici samedi") + tail));
    const boost::json::object& bt = laval.at("backtest").as_object();
    EXPECT_EQ(keys(bt), (std::vector<std::string>{"weeks", "moments", "hitRate", "meanSavingCents", "baselines"}));
    EXPECT_EQ(bt.at("weeks"), 12);
    const boost::json::object& base = bt.at("baselines").as_object();
    EXPECT_EQ(keys(base), (std::vector<std::string>{"alwaysNow", "bestWeekday"}));
    EXPECT_EQ(keys(base.at("alwaysNow").as_object()), (std::vector<std::string>{"hitRate", "meanSavingCents"}));
    // Advice has to do better than simply filling up on the best weekday; the walk, which gets
    // none, is the opposite case.
    EXPECT_GT(bt.at("hitRate").to_number<double>(), base.at("bestWeekday").at("hitRate").to_number<double>());

    const boost::json::object walk = advice("region=Gaspésie");
    EXPECT_EQ(walk.at("advice"), "none");
    EXPECT_EQ(walk.at("text"), "Pas de tendance fiable en ce moment");
    EXPECT_TRUE(walk.at("expectedChangeCents").is_null());
    // More than 100 moments were tested, so the refusal comes from poor results and not from a
    // lack of history.
    EXPECT_GT(walk.at("backtest").at("moments").to_number<int>(), 100);

    // Two weeks: no figure can be computed.
    const boost::json::object young = advice("region=Estrie");
    EXPECT_EQ(young.at("advice"), "none");
    EXPECT_EQ(young.at("backtest").at("moments"), 0);
    // With no moments tested the rates are null, since a 0 would read as advice that was always
    // wrong.
    EXPECT_TRUE(young.at("backtest").at("hitRate").is_null());
    EXPECT_TRUE(young.at("backtest").at("baselines").at("bestWeekday").at("meanSavingCents").is_null());

    // The province: no region, or an empty one.
    EXPECT_EQ(advice("").at("region"), "");
    EXPECT_EQ(advice("region=").at("advice"), "wait");

    // Unlike the regional price series, which answers an unknown region with null and status 200,
    // the advice answers 404.
    Response unknown = askRoute(router, "/api/advice", "region=Nowhere");
    EXPECT_EQ(unknown.status, 404u);
    EXPECT_EQ(unknown.bodyView(), "region not found\n");
}

TEST_F(AdviceRoute, CardsOnTheStatisticsAndStationPages) {
    // The text is copied because the response is a temporary, and a view into its body would not
    // outlive this statement.
    const std::string laval(askRoute(router, "/stats/content", "region=Laval").bodyView());
    EXPECT_NE(laval.find("data-advice=\"wait\""), std::string::npos);
    EXPECT_NE(laval.find("Quand faire le plein ?"), std::string::npos);
    EXPECT_NE(laval.find("Ce conseil a eu raison 9 fois sur 10 ces 12 dernières semaines ; économie moyenne "),
              std::string::npos);
    // The card links to an anchor on the full statistics page; the last check on /stats makes sure
    // that the anchor exists there.
    EXPECT_NE(laval.find("href=\"/stats#advice-method\""), std::string::npos);
    const std::string walk(askRoute(router, "/stats/content", "region=Gaspésie").bodyView());
    EXPECT_NE(walk.find("data-advice=\"none\""), std::string::npos);
    // The apostrophe is expected in its escaped form, as the page's HTML carries it.
    EXPECT_NE(walk.find("Aucune tendance ne fait mieux qu&apos;une règle simple"), std::string::npos);
    const std::string young(askRoute(router, "/stats/content", "region=Estrie").bodyView());
    EXPECT_NE(young.find("Il faut au moins 4 semaines d&apos;historique"), std::string::npos);
    EXPECT_NE(std::string(askRoute(router, "/stats").bodyView()).find("id=\"advice-method\""), std::string::npos);

    // The station page shows its region's card.
    Station s;
    s.Name = "Station";
    s.Address = "1 rue Principale";
    s.Region = "Gaspésie";
    s.Lat = 48.8;
    s.Lng = -64.5;
    s.Regular = 159.9;
    // The station reaches the page through a live publication, without being recorded, while its
    // region's advice comes from the seeded history.
    publishLive(*services, makeGeneration(std::make_shared<const StationsResponse>(StationsResponse{"", {s}})));
    const std::string station(askRoute(router, "/station", "address=1+rue+Principale").bodyView());
    EXPECT_NE(station.find("data-advice=\"none\""), std::string::npos);
    EXPECT_NE(station.find("Essence régulière · Gaspésie"), std::string::npos);
}

TEST_F(AdviceRoute, RecordingMakesTheNextAnswer) {
    const std::string before(askRoute(router, "/api/advice", "region=Laval").bodyView());
    Station s;
    s.Address = "1 rue Principale";
    s.Region = "Laval";
    s.Regular = 170.0;
    // Five minutes after the newest seeded row, so the recorded price becomes the latest one for
    // Laval.
    const std::string next = formatUtcSeconds(end + 300);
    testing::internal::CaptureStderr();
    const RecordedWrite w = recordFetch(tdb.db(), StationsResponse{next, {s}});
    ASSERT_TRUE(w);
    // recordFetch is given only the database; the services learn of the new row from this call,
    // which takes the result of the write.
    publishRecording(*services, w);
    (void)testing::internal::GetCapturedStderr();
    const boost::json::object after = advice("region=Laval");
    EXPECT_EQ(after.at("at"), boost::json::value(next));
    // Parsing dropped the closing newline, so it is put back; otherwise it alone would make the
    // two texts differ.
    EXPECT_NE(before, boost::json::serialize(after) + "\n");
}
