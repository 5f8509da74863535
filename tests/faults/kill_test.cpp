// SIGKILL while a big generation is being recorded into a big database:
// the file stays sound, nothing recorded before is lost, and the next start
// records the generation completely.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <thread>

#include "ingest/feed.hpp"
#include "store/station_daily.hpp"
#include "support/feed_doc.hpp"
#include "support/gzip.hpp"
#include "support/sanitizer.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kStations = 20000;

// What a complete recording of one feed body leaves in the tables.
struct Expected {
    long long stations = 0;   // station_count of the fleet row
    long long addresses = 0;  // station_prices rows: distinct addresses
    long long regions = 0;
};

Expected expectedFor(const std::string& gz) {
    testing::internal::CaptureStderr();
    auto parsed = parseFeedBody(gz);
    testing::internal::GetCapturedStderr();
    Expected e;
    if (!parsed) {
        ADD_FAILURE() << parsed.error().message;
        return e;
    }
    std::set<std::string> addresses, regions;
    for (const Station& s : parsed->Stations) {
        addresses.insert(s.Address);
        if (!s.Region.empty()) regions.insert(s.Region);
    }
    e.stations = static_cast<long long>(parsed->Stations.size());
    e.addresses = static_cast<long long>(addresses.size());
    e.regions = static_cast<long long>(regions.size());
    return e;
}

// A history as months of polling leave it: 30 days of fleet and region
// rows every 5 minutes, 24 hours of station prices for every address of
// the feed, two generations already due for the prune, and 30 days of
// day rows for every address (today's among them).
void seed(const std::string& path) {
    RawConn raw(path);
    raw.exec("BEGIN");
    raw.exec(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 8640) "
        "INSERT INTO snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (i * 300 + 600) || ' seconds'), "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (i * 300 + 590) || ' seconds'), 160, 140, 190, 175, 170, 19000 "
        "FROM k");
    raw.exec(
        "WITH RECURSIVE r(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM r WHERE j < 17) "
        "INSERT INTO region_snapshots SELECT generated_at, 'Region ' || j, 160, 140, 190, 175, 170, 1100 "
        "FROM snapshots, r");
    raw.exec(
        "WITH RECURSIVE a(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM a WHERE i < 20000), "
        "g(h) AS (SELECT 1 UNION ALL SELECT h + 1 FROM g WHERE h < 24) "
        "INSERT INTO station_prices SELECT i || ' boulevard des \xC3\x89rables', "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (h * 3600) || ' seconds'), 150 + h * 0.1, 170, 165 FROM a, g");
    raw.exec(
        "WITH RECURSIVE a(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM a WHERE i < 20000), "
        "g(h) AS (SELECT 49 UNION ALL SELECT 50) "
        "INSERT INTO station_prices SELECT i || ' boulevard des \xC3\x89rables', "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || (h * 3600) || ' seconds'), 140, 160, 155 FROM a, g");
    raw.exec(
        "WITH RECURSIVE a(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM a WHERE i < 20000), "
        "d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 29) "
        "INSERT INTO station_daily SELECT i || ' boulevard des \xC3\x89rables', "
        "date('now', '-4 hours', '-' || n || ' days'), 149, 151, 150, 170, 170, 170, NULL, NULL, NULL, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-4 hours', '-' || n || ' days', 'start of day', '+4 hours') "
        "FROM a, d");
    raw.exec("COMMIT");
}

// -1 when the read fails (busy beyond the time-out: a slow build's recording
// can hold the file that long).
long long countOf(RawConn& raw, const std::string& sql) {
    const std::string v = raw.scalar(sql);
    return v.empty() ? -1 : std::stoll(v);
}

}  // namespace

TEST(KilledWhileRecording, LeavesASoundDatabaseAndTheNextStartRecordsInFull) {
    ServiceEnv env;
    {
        auto db = mustInit(env.dbPath);
        ASSERT_TRUE(db);
    }
    seed(env.dbPath);
    const std::string journal = env.dbPath + "-journal";
    long long recentRows = 0;
    {
        RawConn raw(env.dbPath);
        recentRows = countOf(
            raw, "SELECT COUNT(*) FROM station_prices WHERE generated_at >= " + sqlText(utcSecondsAgo(47 * 3600)));
        ASSERT_EQ(recentRows, 24LL * kStations);
    }

    // Kill points measured from the moment the rollback journal appears,
    // that is once the first row of the recording is written.
    const std::chrono::milliseconds kills[] = {2ms, 20ms, 60ms, 200ms};
    int midRecording = 0;
    // Sanitizer builds run every start several times slower: two rounds there.
    const std::size_t rounds = kUnderSanitizer ? 2 : std::size(kills);
    for (std::size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string generation = utcSecondsAgo(static_cast<long>(rounds - round));
        const std::string gz = gzipString(feedDocument(generation, manyStations(kStations, round * 0.5)));
        const Expected want = expectedFor(gz);
        env.feed.setReply(FeedReply::ok(gz));
        const std::string of = " WHERE generated_at = " + sqlText(generation);
        const std::string ofDaily = " WHERE last_generated_at = " + sqlText(generation);
        const std::string otherDays =
            "SELECT COUNT(*) FROM station_daily WHERE day <> " + sqlText(generationDay(generation).value_or(""));
        long long otherDayRows = 0;
        {
            RawConn raw(env.dbPath);
            otherDayRows = countOf(raw, otherDays);
        }

        {
            ServiceProcess svc(env.vars());
            ASSERT_TRUE(svc.waitForLog("Parsed " + std::to_string(want.stations) + " stations", 20s)) << svc.log();
            auto until = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(journal) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100us);
            std::this_thread::sleep_for(kills[round]);
            svc.kill(SIGKILL);
            EXPECT_EQ(svc.waitExit(5s), 128 + SIGKILL);
        }
        std::error_code ec;
        bool hot = fs::exists(journal) && fs::file_size(journal, ec) > 0;
        midRecording += hot;

        {
            RawConn raw(env.dbPath);  // rolls a hot journal back
            sqlite3_busy_timeout(raw.get(), 5000);
            EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
            long long fleet = countOf(raw, "SELECT COUNT(*) FROM snapshots" + of);
            long long prices = countOf(raw, "SELECT COUNT(*) FROM station_prices" + of);
            long long daily = countOf(raw, "SELECT COUNT(*) FROM station_daily" + ofDaily);
            std::cout << "[ outcome  ] kill " << kills[round].count()
                      << " ms into the recording: " << (hot ? "hot journal, " : "no journal, ") << "integrity "
                      << raw.scalar("PRAGMA integrity_check") << ", generation rows " << fleet << " fleet / " << prices
                      << " of " << want.addresses << " station / " << daily << " daily\n";
            // A generation is in the day rows exactly as far as in station_prices:
            // wholly or not at all.
            EXPECT_EQ(daily, prices);
            EXPECT_TRUE(prices == 0 || prices == want.addresses) << prices;
            EXPECT_EQ(countOf(raw, otherDays), otherDayRows);
            // Nothing recorded earlier is lost; the prune may have run.
            EXPECT_EQ(
                countOf(raw, "SELECT COUNT(*) FROM station_prices WHERE generated_at >= " +
                                 sqlText(utcSecondsAgo(47 * 3600)) + " AND generated_at <> " + sqlText(generation)),
                recentRows + static_cast<long long>(round) * want.addresses);
            EXPECT_GE(countOf(raw, "SELECT COUNT(*) FROM snapshots"), 8640 + static_cast<long long>(round));
        }

        // The next start polls the same generation and records all of it.
        ServiceProcess again(env.vars());
        RawConn raw(env.dbPath);
        sqlite3_busy_timeout(raw.get(), 30000);  // read beside the service's writes
        auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until &&
               (countOf(raw, "SELECT COUNT(*) FROM station_prices" + of) < want.addresses ||
                countOf(raw, "SELECT COUNT(*) FROM station_prices WHERE generated_at < " +
                                 sqlText(utcSecondsAgo(48 * 3600))) != 0))  // -1, a busy read, is not done
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(countOf(raw, "SELECT COUNT(*) FROM station_prices" + of), want.addresses) << again.log();
        EXPECT_EQ(countOf(raw, "SELECT COUNT(*) FROM region_snapshots" + of), want.regions);
        EXPECT_EQ(countOf(raw, "SELECT COUNT(*) FROM station_daily" + ofDaily), want.addresses);
        EXPECT_EQ(countOf(raw, otherDays), otherDayRows);
        EXPECT_EQ(raw.scalar("SELECT station_count FROM snapshots" + of), std::to_string(want.stations));
        EXPECT_EQ(countOf(raw, "SELECT COUNT(*) FROM station_prices WHERE generated_at < " +
                                   sqlText(utcSecondsAgo(48 * 3600))),
                  0);
        EXPECT_EQ(again.log().find("error"), std::string::npos) << again.log();
        // The recording has committed: wait for the journal to go before the next kill.
        for (int i = 0; i < 500 && fs::exists(journal); ++i) std::this_thread::sleep_for(10ms);
    }
    // The kills are timed to land inside the recording's transaction;
    // without one landing there this test would show nothing.
    EXPECT_GE(midRecording, 1);
}
