/*
 * Fills the snapshot tables with rows at chosen ages and checks which of them a history query
 * returns, in what order and with which values. Rows go in through a raw connection, while reads
 * go through the store's own handle, so stored text is compared with what the service would see. A
 * days text is parsed, turned into a window ending at the current time, and then read as a series.
 * An empty region selects the fleet table, a name the region table.
 */
#include <gtest/gtest.h>

#include "common/timefmt.hpp"
#include "store/history.hpp"
#include "support/temp_db.hpp"
#include "web/params.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

class History : public ::testing::Test {
protected:
    // The schema must exist before the raw connection inserts anything, so mustInit runs first.
    void SetUp() override {
        path = dir.file("history.db");
        db = mustInit(path);
        ASSERT_TRUE(db);
        raw = std::make_unique<RawConn>(path);
    }
    // The fixed values 1 to 4 fill minimum, maximum, super and diesel, and 5 the station count.
    // Only the regular average varies, which lets a test tell rows apart.
    void fleetRow(const std::string& generatedAt, double regular) {
        raw->exec("INSERT INTO snapshots VALUES (" + sqlText(generatedAt) + ", '2026-01-01T00:00:00Z', " +
                  std::to_string(regular) + ", 1, 2, 3, 4, 5)");
    }
    void regionRow(const std::string& generatedAt, const std::string& region) {
        raw->exec("INSERT INTO region_snapshots VALUES (" + sqlText(generatedAt) + ", " + sqlText(region) +
                  ", 150, 140, 160, 170, 180, 9)");
    }
    // The generation texts of a series, joined by spaces.
    static std::string stamps(const std::vector<Snapshot>& series) {
        std::string out;
        for (const auto& s : series) out += (out.empty() ? "" : " ") + s.GeneratedAt;
        return out;
    }

    // The store's read of the window a "days" text selects now.
    Result<std::vector<Snapshot>> querySnapshots(Db& on, std::string_view region, std::string_view days) {
        return readSeries(on, seriesWindow(region, parseDays(days), serviceNow()));
    }

    // Declared first and so destroyed last, after both connections to the file inside it.
    TempDir dir;
    std::string path;
    std::shared_ptr<Db> db;
    std::unique_ptr<RawConn> raw;
};

TEST_F(History, DayWindows) {
    const std::string d1 = agoUtc(24h), d3 = agoUtc(72h), d10 = agoUtc(240h), y400 = "1625-01-01T00:00:00Z";
    // Stored out of order; the series comes back oldest first.
    fleetRow(d3, 3);
    fleetRow(y400, 400);
    fleetRow(d1, 1);
    fleetRow(d10, 10);
    // Only the exact text "0" means everything; "00" and "-0" give an empty window. Unusable
    // texts, including a number past 64 bits, fall back to the default, which takes in 3 days but
    // not 10. Every row lies at least a day from the cut-offs tested, so the time the test takes
    // cannot change a result.
    struct Case {
        const char* days;
        std::string want;
    } cases[] = {
        {"", d3 + " " + d1},
        {"abc", d3 + " " + d1},
        {"-3", d3 + " " + d1},
        {"99999999999999999999", d3 + " " + d1},
        {"2", d1},
        {"+5", d3 + " " + d1},
        {"11", d10 + " " + d3 + " " + d1},
        {"0", y400 + " " + d10 + " " + d3 + " " + d1},
        {"00", ""},
        {"-0", ""},
        // Spans past year 0, or too long for 64 bits of seconds, reach back to
        // the start of time rather than wrapping into the future.
        {"1000000", y400 + " " + d10 + " " + d3 + " " + d1},
        {"9223372036854775807", y400 + " " + d10 + " " + d3 + " " + d1},
    };
    for (const auto& c : cases) {
        auto series = querySnapshots(*db, "", c.days);
        ASSERT_TRUE(series) << series.error().message;
        EXPECT_EQ(stamps(*series), c.want) << "days=" << c.days;
    }
    auto series = querySnapshots(*db, "", "2");
    ASSERT_TRUE(series && series->size() == 1);
    const Snapshot& s = series->front();
    EXPECT_EQ(s.FetchedAt, "2026-01-01T00:00:00Z");
    EXPECT_EQ(s.RegularAvg, 1);
    // 1 + 2 + 3 + 4 from fleetRow.
    EXPECT_EQ(s.RegularMin + s.RegularMax + s.SuperAvg + s.DieselAvg, 10);
    EXPECT_EQ(s.StationCount, 5);
}

TEST_F(History, RegionSeriesMatchesTheNameByBytes) {
    const std::string d1 = agoUtc(24h), d9 = agoUtc(216h);
    regionRow(d1, "Montréal");
    regionRow(d9, "Montréal");
    regionRow(d1, "Laval");

    auto week = querySnapshots(*db, "Montréal", "");
    ASSERT_TRUE(week);
    EXPECT_EQ(stamps(*week), d1);
    auto all = querySnapshots(*db, "Montréal", "0");
    ASSERT_TRUE(all);
    EXPECT_EQ(stamps(*all), d9 + " " + d1);
    // The oldest row comes first, so this is the nine-day-old one. The region table has no
    // fetched_at column, which leaves that field empty.
    const Snapshot& s = all->front();
    EXPECT_EQ(s.FetchedAt, "");
    EXPECT_EQ(s.RegularAvg, 150);
    EXPECT_EQ(s.RegularMin, 140);
    EXPECT_EQ(s.RegularMax, 160);
    EXPECT_EQ(s.SuperAvg, 170);
    EXPECT_EQ(s.DieselAvg, 180);
    EXPECT_EQ(s.StationCount, 9);

    // These differ by case, accent or a trailing space, or match nothing at all. The window is
    // "0", so age cannot be what leaves them out.
    for (const char* other : {"montréal", "Montreal", "Montréal ", "Nowhere"}) {
        auto none = querySnapshots(*db, other, "0");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty()) << other;
    }
}

TEST_F(History, RegionsAreDistinctAndInByteOrder) {
    auto empty = queryRegions(*db);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // A new hour for each row keeps the two Montréal rows from clashing on the key of time and
    // region.
    int hours = 1;
    for (const char* r : {"Montérégie", "Montréal", "Laval", "Montréal", "laval"})
        regionRow(agoUtc(std::chrono::hours(hours++)), r);
    auto regions = queryRegions(*db);
    ASSERT_TRUE(regions);
    // Capitals sort before lower case, so "laval" is last. After "Mont", the r (0x72) comes before
    // the first byte of é (0xC3), which puts Montréal ahead of Montérégie.
    EXPECT_EQ(*regions, (std::vector<std::string>{"Laval", "Montréal", "Montérégie", "laval"}));
}

TEST_F(History, ErrorsComeBackUnchanged) {
    // The average is set and the later columns stay NULL, so reading stops at regular_min, number
    // 3 when counting from 0.
    raw->exec("INSERT INTO snapshots (generated_at, fetched_at, regular_avg) VALUES ('2026-01-01T00:00:00Z', 'x', 1)");
    auto nullColumn = querySnapshots(*db, "", "0");
    ASSERT_FALSE(nullColumn);
    EXPECT_EQ(nullColumn.error().message, "reading column 3 (regular_min): converting NULL to a number is unsupported");

    raw->exec("DROP TABLE snapshots");
    raw->exec("DROP TABLE region_snapshots");
    auto noTable = querySnapshots(*db, "", "");
    ASSERT_FALSE(noTable);
    EXPECT_EQ(noTable.error().message, "no such table: snapshots");
    auto noRegions = queryRegions(*db);
    ASSERT_FALSE(noRegions);
    EXPECT_EQ(noRegions.error().message, "no such table: region_snapshots");
}

}  // namespace
