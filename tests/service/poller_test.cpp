// One poll at a time, in-process: what is published, served and logged.
#include "app/poll.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/routes.hpp"
#include "common/timefmt.hpp"
#include "store/db.hpp"
#include "support/ask_route.hpp"
#include "support/db_rows.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/service_process.hpp"

using namespace vorlane;

namespace {

// Recent, so the recording's 48-hour prune keeps its station row.
const std::string kFeed =
    R"({"metadata":{"generated_at":")" + nowUtc() +
    R"("},"features":[{"geometry":{"coordinates":[-73,45]},)"
    R"("properties":{"Name":"A","Address":"1 rue A","Region":"Laval","Prices":[{"GasType":"Régulier","Price":"160",)"
    R"("IsAvailable":true}]}}]})";

}  // namespace

// The polls share one Services object, so each step starts from the state the previous one left:
// 503 before the first poll, a good feed, four failing polls that must leave the served body
// unchanged, and last a feed without stations, which does replace it.
TEST(Poller, FailedPollsKeepTheLastGoodList) {
    FeedServer feed;
    std::string dir = makeTempDir();
    auto db = initDB(dir + "/p.db");
    ASSERT_TRUE(db);
    auto made = makeServices(*db);
    ASSERT_TRUE(made);
    Services& services = **made;
    const Router router = buildRoutes(services);
    auto handleStations = [&router](const Request&) { return askRoute(router, "/api/stations"); };
    auto fetchAndStore = [&services](const std::string& url) { pollOnce(services, url); };
    Request req;

    EXPECT_EQ(handleStations(req).status, 503u);
    feed.setReply(FeedReply::ok(gzipString(kFeed)));
    fetchAndStore(feed.url());
    Response first = handleStations(req);
    ASSERT_EQ(first.status, 200u);
    // Copied into a string of its own, because every later round of the failure loop compares
    // against these bytes.
    std::string body(first.bodyView());
    // Compressed when made, once for every client.
    ASSERT_TRUE(first.body->gzipReady());
    EXPECT_EQ(gunzipString(first.body->gzip()), body);
    Request gzipReq;
    gzipReq.headers = {{"Accept-Encoding", "gzip"}};
    EXPECT_EQ(handleStations(gzipReq).body, first.body);
    EXPECT_EQ(countRows(**db, "snapshots"), 1);
    EXPECT_EQ(countRows(**db, "station_prices"), 1);

    // The logged text is a fragment to search for, not the whole line. Plain JSON is refused by
    // the gzip reader, while a gzip stream cut to 40 bytes is reported only at the decoding step.
    struct Case {
        FeedReply reply;
        const char* logged;
    } failures[] = {
        {FeedReply::withStatus(500), "fetch error: unexpected status: 500"},
        {FeedReply::withStatus(304), "fetch error: unexpected status: 304"},
        {FeedReply::ok(kFeed), "fetch error: gzip reader: "},
        {FeedReply::ok(gzipString(kFeed).substr(0, 40)), "fetch error: decoding geojson: "},
    };
    for (auto& c : failures) {
        feed.setReply(c.reply);
        // Only one stderr capture can be active at a time, so each round must fetch the captured
        // text before the next one starts.
        testing::internal::CaptureStderr();
        fetchAndStore(feed.url());
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;  // "Fetching..." and the error
        EXPECT_EQ(handleStations(req).bodyView(), body);
    }

    // No metadata: served with an empty timestamp, not recorded.
    feed.setReply(FeedReply::ok(gzipString(R"({"features":[]})")));
    fetchAndStore(feed.url());
    // An empty feature list counts as a successful poll: it replaces the last good list, and the
    // stations come out as null rather than [].
    EXPECT_EQ(handleStations(req).bodyView(), "{\"lastUpdated\":\"\",\"stations\":null}\n");
    // Still the one row of the first good poll, so neither the four failures nor this feed added a
    // snapshot.
    EXPECT_EQ(countRows(**db, "snapshots"), 1);
    std::filesystem::remove_all(dir);
}
