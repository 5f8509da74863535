// Many clients asking for all history at the same moment: each distinct
// answer (fleet series, a region's series, the statistics fragment) is
// built once, every client gets the very same bytes, plain and compressed,
// and memory grows by about the answers, not by the number of clients.
// The next recording makes them be built once more, with the new row.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/publish.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "common/timefmt.hpp"
#include "store/record.hpp"
#include "support/ask_route.hpp"
#include "support/sanitizer.hpp"
#include "support/service_routes.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

void resetPeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::size_t statusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1));
    return 0;
}

class AllHistory : public testing::Test {
protected:
    void SetUp() override {
        // Past the rows a series keeps as records: the long form, as a year of history is.
        const char* rows = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999) ";
        tdb.exec("BEGIN");
        tdb.exec(std::string(rows) +
                 "INSERT INTO snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 300, 'unixepoch'), "
                 "'2025-01-01T00:00:00Z', 150 + i % 7, 140, 160 + i % 3, 170, 165, 2400 FROM n");
        tdb.exec(std::string(rows) +
                 "INSERT INTO region_snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 300, "
                 "'unixepoch'), 'Laval', 151 + i % 5, 141, 161, 171, 166, 90 FROM n");
        tdb.exec("COMMIT");
        makeServiceRoutes(tdb, services, router);
        if (HasFatalFailure()) return;
    }

    struct Target {
        const char* path;
        const char* query;
    };
    static constexpr Target kTargets[] = {
        {"/api/stats", "days=0"},
        {"/stats/content", "days=0"},
        {"/api/stats/region", "region=Laval&days=0"},
    };

    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
};

TEST_F(AllHistory, OneBuildPerDistinctAnswerSharedByEveryClient) {
    constexpr int kClients = 200;  // per answer and encoding
    const std::size_t idleKb = (resetPeakMemory(), statusKb("VmRSS"));
    std::vector<Response> got(std::size(kTargets) * 2 * kClients);
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < got.size(); ++i) {
        clients.emplace_back([&, i] {
            const Target& t = kTargets[i / (2 * kClients)];
            const bool gzip = (i / kClients) % 2 == 1;
            while (!go) std::this_thread::yield();
            got[i] = askRoute(router, t.path, t.query);
            // The session makes the compressed form on the pool; so do these.
            if (gzip && got[i].body) (void)got[i].body->gzip();
        });
    }
    go = true;
    for (auto& c : clients) c.join();
    const std::size_t peakKb = statusKb("VmHWM");

    std::size_t answerBytes = 0;
    for (std::size_t t = 0; t < std::size(kTargets); ++t) {
        SCOPED_TRACE(kTargets[t].path);
        const Response& first = got[t * 2 * kClients];
        ASSERT_EQ(first.status, 200u) << first.bodyView().substr(0, 200);
        ASSERT_TRUE(first.body);
        answerBytes += first.body->plain().size();
        for (int k = 0; k < 2 * kClients; ++k) {
            const Response& r = got[t * 2 * kClients + k];
            ASSERT_EQ(r.body, first.body) << "client " << k << " got bytes of its own";
        }
        // The same bytes as a build of its own, after the burst.
        EXPECT_FALSE(first.body->gzip().empty());
    }
    // Two year-long series; the fragment's chart is a summary of its year.
    EXPECT_GT(answerBytes, std::size_t(8) << 20);
    // Each answer once: the fleet's and Laval's series, the fragment.
    EXPECT_EQ(services->answers.builds(), 3u);

    const std::size_t grewMb = (peakKb - idleKb) >> 10;
    RecordProperty("peak MB above idle", std::to_string(grewMb));
    std::cout << "[ burst    ] " << got.size() << " asks, answers " << (answerBytes >> 20) << " MB, peak +" << grewMb
              << " MB\n";
    if (!kUnderSanitizer) {
        // Built per client, this would be hundreds of times the answers.
        EXPECT_LT(grewMb << 20, 4 * answerBytes + (std::size_t(32) << 20));
    }
}

TEST_F(AllHistory, KeptUntilTheNextRecording) {
    auto fleet = askRoute(router, "/api/stats", "days=0");
    auto page = askRoute(router, "/stats/content", "days=0");
    ASSERT_EQ(fleet.status, 200u);
    EXPECT_EQ(askRoute(router, "/api/stats", "days=0").body, fleet.body);
    EXPECT_EQ(askRoute(router, "/stats/content", "days=0").body, page.body);
    // Spelled otherwise, a query is another answer (days=00 is a window of no days).
    EXPECT_NE(askRoute(router, "/api/stats", "days=00").bodyView(), fleet.bodyView());

    const auto builds = services->answers.builds();
    // A recording: a new row, and the next asks build again, once.
    recordAndPublish(*services, StationsResponse{"2030-01-01T00:00:00Z", {}});
    auto newer = askRoute(router, "/api/stats", "days=0");
    auto newerPage = askRoute(router, "/stats/content", "days=0");
    EXPECT_NE(newer.body, fleet.body);
    EXPECT_NE(newer.bodyView().find("2030-01-01T00:00:00Z"), std::string::npos);
    EXPECT_NE(newerPage.bodyView().find("2030-01-01T00:00:00Z"), std::string::npos);
    EXPECT_EQ(askRoute(router, "/api/stats", "days=0").body, newer.body);
    EXPECT_EQ(services->answers.builds(), builds + 2);
}

// A poll of a feed whose generation is stored already changes no row: what
// is kept stays kept.
TEST_F(AllHistory, AnUnchangedFeedKeepsTheAnswers) {
    const StationsResponse repeat{"2029-06-01T00:00:00Z", {}};
    recordAndPublish(*services, repeat);
    auto fleet = askRoute(router, "/api/stats", "days=0");
    auto page = askRoute(router, "/stats/content", "days=0");
    ASSERT_EQ(fleet.status, 200u);
    const auto builds = services->answers.builds();
    const auto number = services->publication.get()->number;
    recordAndPublish(*services, repeat);
    EXPECT_EQ(services->publication.get()->number, number);
    EXPECT_EQ(askRoute(router, "/api/stats", "days=0").body, fleet.body);
    EXPECT_EQ(askRoute(router, "/stats/content", "days=0").body, page.body);
    EXPECT_EQ(services->answers.builds(), builds);
}

// A long window (more rows than a series keeps as records) is shared as all
// history is, until its start, moving with the clock, passes its oldest row.
TEST_F(AllHistory, LongWindowsAreSharedUntilTheirStartMoves) {
    using namespace std::chrono;
    // The seeded rows start at 1700000000 (November 2023): twenty years hold them all.
    auto a = askRoute(router, "/api/stats", "days=7300");
    auto page = askRoute(router, "/stats/content", "days=7300");
    ASSERT_EQ(a.status, 200u);
    EXPECT_GT(a.body->plain().size(), std::size_t(4) << 20);
    const auto builds = services->answers.builds();

    // An hour later the same rows are in the window: the same bytes.
    advanceClockForTests(hours(1));
    EXPECT_EQ(askRoute(router, "/api/stats", "days=7300").body, a.body);
    EXPECT_EQ(askRoute(router, "/stats/content", "days=7300").body, page.body);
    EXPECT_EQ(services->answers.builds(), builds);

    // Later still, the start passes the first thousand rows (it falls midway
    // between two rows, so a second more or less changes nothing): built once more.
    const std::int64_t now = parseRfc3339(nowUtc())->unixSeconds;
    const seconds ahead{1700000000 + 1000 * 300 - 150 + 7300LL * 86400 - now};
    advanceClockForTests(ahead);
    auto b = askRoute(router, "/api/stats", "days=7300");
    auto laterPage = askRoute(router, "/stats/content", "days=7300");
    advanceClockForTests(-ahead - hours(1));
    EXPECT_NE(b.body, a.body);
    EXPECT_NE(a.bodyView().find("\"2023-11-14T22:13:20Z\""), std::string::npos);
    EXPECT_EQ(b.bodyView().find("\"2023-11-14T22:13:20Z\""), std::string::npos) << "a row before the window";
    EXPECT_NE(laterPage.body, page.body);
    EXPECT_EQ(services->answers.builds(), builds + 2);
}

}  // namespace
