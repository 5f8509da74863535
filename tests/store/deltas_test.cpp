#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "store/delta_cache.hpp"
#include "store/record.hpp"
#include "support/store_reads.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

class Deltas : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("deltas.db");
        db = mustInit(path);
        ASSERT_TRUE(db);
        raw = std::make_unique<RawConn>(path);
    }
    void row(const std::string& address, const std::string& generatedAt, double regular, double super, double diesel) {
        raw->exec("INSERT INTO station_prices VALUES (" + sqlText(address) + ", " + sqlText(generatedAt) + ", " +
                  std::to_string(regular) + ", " + std::to_string(super) + ", " + std::to_string(diesel) + ")");
    }
    std::string json() {
        auto deltas = buildDeltas(*db, cache);
        if (!deltas) return "error: " + deltas.error().message;
        std::string out;
        EXPECT_TRUE(encodeDeltas(*deltas, out));
        return out;
    }

    TempDir dir;
    std::string path;
    std::shared_ptr<Db> db;
    std::unique_ptr<RawConn> raw;
    DeltaCache cache;
};

TEST_F(Deltas, Examples) {
    EXPECT_EQ(json(), "{}");
    // Every time from one instant, so a second ticking between rows cannot
    // change the spans.
    const auto base = std::chrono::system_clock::now();
    auto ago = [&](std::chrono::seconds span) { return formatUtc(base - span); };
    auto agoZone = [&](std::chrono::seconds span, int hours) {
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02d:00", hours < 0 ? '-' : '+', hours < 0 ? -hours : hours);
        return formatUtc(base - span + std::chrono::hours(hours)).substr(0, 19) + zone;
    };

    // 10:00, 10:05 and 11:30 of one day: first against last, 1.5 hours.
    row("A", ago(180min), 150, 0, 150);
    row("A", ago(175min), 151, 165, 149);
    row("A", ago(90min), 153, 170, 148.5);
    // Unchanged prices give 0; a price that went to 0 gives null.
    row("B", ago(120min), 150, 170, 150);
    row("B", ago(60min), 150, 0, 150);
    // One row in the window: no entry, also when the other is older.
    row("C", ago(30min), 150, 0, 0);
    row("D", ago(49h), 140, 0, 0);
    row("D", ago(1h), 150, 0, 0);
    // A timestamp that is not RFC 3339 leaves the station out.
    row("E", ago(1h), 150, 0, 0);
    row("E", "garbage", 160, 0, 0);
    row("F", "9999-13-01T00:00:00Z", 150, 0, 0);
    row("F", "9999-14-01T00:00:00Z", 160, 0, 0);
    // Text order picks the rows, instants give the hours: the -05:00 text
    // sorts first though it is the later moment.
    row("G", agoZone(2h, -5), 150, 0, 0);
    row("G", ago(3h), 150, 0, 0);
    // A span past 64 bits of nanoseconds is held at the limit.
    row("H", ago(1h), 200, 0, 0);
    row("H", "9999-12-31T23:59:59Z", 100, 0, 0);
    // Fractions of a second count.
    row("I", ago(2h).substr(0, 19) + ".25Z", 100, 0, 0);
    row("I", ago(1h), 100, 0, 0);
    // Written behind the poll's back, so say so (the poll notes its recordings).
    cache.forget();

    EXPECT_EQ(json(),
              "{\"A\":{\"regular\":2,\"super\":null,\"diesel\":-1,\"elapsedHours\":1.5},"
              "\"B\":{\"regular\":0,\"super\":null,\"diesel\":0,\"elapsedHours\":1},"
              "\"G\":{\"regular\":0,\"super\":null,\"diesel\":null,\"elapsedHours\":-1},"
              "\"H\":{\"regular\":-50,\"super\":null,\"diesel\":null,\"elapsedHours\":2562047.7880152157},"
              "\"I\":{\"regular\":0,\"super\":null,\"diesel\":null,\"elapsedHours\":0.9999305555555555}}");
}

TEST_F(Deltas, ReadErrors) {
    row("A", agoUtc(2h), 150, 0, 0);
    raw->exec("INSERT INTO station_prices VALUES ('A', " + sqlText(agoUtc(1h)) + ", NULL, 0, 0)");
    cache.forget();
    EXPECT_EQ(json(), "error: reading column 2 (regular): converting NULL to a number is unsupported");
    raw->exec("DROP TABLE station_prices");
    cache.forget();
    EXPECT_EQ(json(), "error: no such table: station_prices");
}

TEST(EncodeDeltas, KeysInByteOrderAndEscaped) {
    DeltaMap m;
    m["b"] = StationDelta{std::nullopt, 1.25, std::nullopt, 2};
    m["a<&>"] = StationDelta{-0.5, std::nullopt, 3, 0};
    m["É"] = StationDelta{};
    m["Z"] = StationDelta{};
    std::string out;
    ASSERT_TRUE(encodeDeltas(m, out));
    EXPECT_EQ(out,
              "{\"Z\":{\"regular\":null,\"super\":null,\"diesel\":null,\"elapsedHours\":0},"
              "\"a\\u003c\\u0026\\u003e\":{\"regular\":-0.5,\"super\":null,\"diesel\":3,\"elapsedHours\":0},"
              "\"b\":{\"regular\":null,\"super\":1.25,\"diesel\":null,\"elapsedHours\":2},"
              "\"É\":{\"regular\":null,\"super\":null,\"diesel\":null,\"elapsedHours\":0}}");
    m["b"].ElapsedHours = std::nan("");
    out.clear();
    EXPECT_FALSE(encodeDeltas(m, out));
}

bool sameDelta(const StationDelta& a, const StationDelta& b) {
    auto eq = [](const std::optional<double>& x, const std::optional<double>& y) {
        return x.has_value() == y.has_value() && (!x || *x == *y);
    };
    return eq(a.Regular, b.Regular) && eq(a.Super, b.Super) && eq(a.Diesel, b.Diesel) &&
           a.ElapsedHours == b.ElapsedHours;
}

std::string describe(const DeltaMap& m) {
    std::string out;
    encodeDeltas(m, out);
    return out;
}

// The cached path against the plain read of every row, on random rows and
// writes: recordings (merged into the cache), writes behind its back
// (noted, or bracketed as in flight), and window starts that mostly
// move forward and sometimes back. The stamps lie around the real cut-off
// of 48 hours, so the recordings' prunes bite too.
TEST_F(Deltas, FastPathMatchesFullReadOnRandomData) {
    std::mt19937 rng(20260404);
    auto pick = [&](auto& v) -> decltype(v[0])& {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    auto chance = [&](double p) { return std::uniform_real_distribution<>(0, 1)(rng) < p; };

    std::vector<std::string> addresses = {"1 rue A", "1 rue A ", "10 rue B", "2 boul. Été", "2 boul. Ete", "Z", "a",
                                          "é",       "éa",       "",         "rue",         "rue d'Anjou"};
    // A few more that turn up seldom, so some addresses have only old rows.
    std::vector<std::string> seldom;
    for (int i = 0; i < 12; ++i) seldom.push_back("seldom " + std::to_string(i));
    auto address = [&]() -> const std::string& { return chance(0.1) ? pick(seldom) : pick(addresses); };
    // 5-minute stamps from 52 to 40 hours ago, in Z, some with a fraction,
    // some with an offset in place of the Z (the same digits, another
    // instant), and some that do not parse.
    std::vector<std::string> stamps;
    for (int m = 52 * 60; m >= 40 * 60; m -= 5) {
        std::string z = agoUtc(std::chrono::minutes(m));
        stamps.push_back(z);
        if (m % 35 == 0) stamps.push_back(z.substr(0, 19) + ".5Z");
        if (m % 55 == 0) stamps.push_back(z.substr(0, 19) + "-05:00");
        if (m % 65 == 0) stamps.push_back(z.substr(0, 19) + "+01:30");
        if (m % 240 == 0) stamps.push_back(z.substr(0, 10) + " " + z.substr(11));
    }
    stamps.push_back("garbage");
    std::vector<double> prices = {0, 0, 150, 150.9, 163.4, 149.9, 201, -1};

    auto insertSome = [&](int n) {
        for (int i = 0; i < n; ++i)
            raw->exec("INSERT OR IGNORE INTO station_prices VALUES (" + sqlText(address()) + ", " +
                      sqlText(pick(stamps)) + ", " + std::to_string(pick(prices)) + ", " +
                      std::to_string(pick(prices)) + ", " + std::to_string(pick(prices)) + ")");
    };
    auto recordSome = [&] {
        StationsResponse r;
        r.LastUpdated = pick(stamps);
        int n = std::uniform_int_distribution<>(0, 14)(rng);
        for (int i = 0; i < n; ++i) {
            Station st;
            st.Address = address();
            st.Region = "Laval";
            st.Regular = pick(prices);
            st.Super = pick(prices);
            st.Diesel = pick(prices);
            r.Stations.push_back(st);
        }
        EXPECT_TRUE(recordNoted(*db, cache, r));
    };
    insertSome(150);
    cache.forget();

    std::size_t sinceIndex = 0;
    std::string since = stamps[0];
    int compared = 0, nonEmpty = 0, round = 0;
    auto compare = [&] {
        for (int repeat = 0; repeat < 2; ++repeat) {
            auto fast = buildDeltasSince(*db, cache, since);
            auto plain = scanDeltasSince(*db, since);
            ASSERT_TRUE(fast) << fast.error().message;
            ASSERT_TRUE(plain) << plain.error().message;
            ASSERT_EQ(fast->size(), plain->size()) << "round " << round << " since " << since << "\n"
                                                   << describe(*fast) << "\n"
                                                   << describe(*plain);
            for (const auto& [address, d] : *plain) {
                auto it = fast->find(address);
                ASSERT_TRUE(it != fast->end() && sameDelta(it->second, d))
                    << "round " << round << " address '" << address << "'\n"
                    << describe(*fast) << "\n"
                    << describe(*plain);
            }
            ++compared;
            nonEmpty += !plain->empty();
        }
    };
    for (; round < 400; ++round) {
        // Window start: mostly a step forward along the grid, now and then
        // back, now and then a text between the grid stamps.
        if (chance(0.1))
            sinceIndex = std::uniform_int_distribution<std::size_t>(0, stamps.size() - 1)(rng);
        else
            sinceIndex =
                std::min(stamps.size() - 1, sinceIndex + std::uniform_int_distribution<std::size_t>(0, 2)(rng));
        since = stamps[sinceIndex];
        if (chance(0.2)) since = since.substr(0, 15) + "3";

        if (chance(0.3)) {
            for (int n = std::uniform_int_distribution<>(1, 3)(rng); n > 0; --n) recordSome();
        } else if (chance(0.1)) {
            // A write whose effect the poll cannot tell (a failed commit).
            insertSome(std::uniform_int_distribution<>(1, 40)(rng));
            if (chance(0.3)) raw->exec("DELETE FROM station_prices WHERE generated_at < " + sqlText(pick(stamps)));
            cache.forget();
        } else if (chance(0.2)) {
            insertSome(3);
            cache.forget();
        }
        compare();
        if (HasFatalFailure()) return;
    }
    // The data must have exercised something.
    EXPECT_GT(nonEmpty, compared / 3);
}

// Readers beside the poller only ever see whole recordings: each one moves
// every station by the same step, so a map whose entries disagree, or that
// holds some stations but not all, mixed two states.
TEST_F(Deltas, ReadersBesideRecordingsSeeWholeGenerations) {
    constexpr int kStations = 300, kRecordings = 30;
    const std::int64_t base = parseRfc3339(agoUtc(4h))->unixSeconds;
    auto feed = [&](int k) {
        StationsResponse r;
        r.LastUpdated = formatUtcSeconds(base + 300 * k);
        for (int i = 0; i < kStations; ++i) {
            Station st;
            st.Address = "station " + std::to_string(i);
            st.Region = "Laval";
            st.Regular = 150 + k;
            r.Stations.push_back(st);
        }
        return r;
    };
    EXPECT_TRUE(recordNoted(*db, cache, feed(0)));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, failed{0};
    std::mutex seenMu;
    std::set<int> seen;
    auto reader = [&] {
        while (!done) {
            auto d = buildDeltas(*db, cache);
            if (!d) {
                ++failed;
                continue;
            }
            int k = d->empty() ? 0 : static_cast<int>(std::lround(d->begin()->second.ElapsedHours * 12));
            bool whole = d->empty() || static_cast<int>(d->size()) == kStations;
            for (const auto& [address, delta] : *d)
                whole = whole && delta.ElapsedHours == d->begin()->second.ElapsedHours && delta.Regular &&
                        *delta.Regular == ((150.0 + k - 150) / 150) * 100;
            if (!whole) ++torn;
            std::lock_guard lock(seenMu);
            seen.insert(k);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
    for (int k = 1; k <= kRecordings; ++k) {
        EXPECT_TRUE(recordNoted(*db, cache, feed(k)));
        std::this_thread::sleep_for(2ms);
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // Readers saw the data move (how often depends on the machine's load).
    EXPECT_GE(seen.size(), 2u);
    auto last = buildDeltas(*db, cache);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), static_cast<std::size_t>(kStations));
    EXPECT_EQ(last->begin()->second.ElapsedHours, kRecordings * 5 / 60.0);
}

}  // namespace
