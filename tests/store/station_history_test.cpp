// One station's history: when each price last changed, and the two reads
// behind the station page, which must seek on their keys, never scan.
#include <gtest/gtest.h>

#include "store/station_history.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

// A grade with no change reads as "none", so every expectation in the table below can be a plain
// string and a failure prints readably.
std::string text(const std::optional<std::string>& at) { return at ? *at : "none"; }

// Rows run from oldest to newest, each with its generation and then the regular, super and diesel
// prices. In "changed and changed back" the regular price goes 150, 151, 150, 150: t3 is the last
// row that differs from the row before it, so t3 is expected, although the price equals that of
// t1.
TEST(LastChange, LatestGenerationWhosePriceDiffersFromTheOneBefore) {
    struct Case {
        const char* name;
        std::vector<PriceRow> rows;
        const char* regular;
        const char* super;
        const char* diesel;
    } cases[] = {
        {"no rows", {}, "none", "none", "none"},
        {"one row", {{"t1", 150, 170, 0}}, "none", "none", "none"},
        {"never changed", {{"t1", 150, 170, 0}, {"t2", 150, 170, 0}, {"t3", 150, 170, 0}}, "none", "none", "none"},
        {"changed once", {{"t1", 150, 170, 0}, {"t2", 151, 170, 0}, {"t3", 151, 170, 0}}, "t2", "none", "none"},
        {"changed and changed back",
         {{"t1", 150, 170, 0}, {"t2", 151, 170, 0}, {"t3", 150, 170, 0}, {"t4", 150, 170, 0}},
         "t3",
         "none",
         "none"},
        {"a fuel appearing, and one going",
         {{"t1", 150, 0, 160}, {"t2", 150, 0, 160}, {"t3", 150, 171, 0}},
         "none",
         "t3",
         "t3"},
        {"zero and negative are both no price", {{"t1", 150, 0, 0}, {"t2", 150, -1, 0}}, "none", "none", "none"},
        // The station missing from generations between t1 and t9: its own
        // rows follow one another, so that is no change.
        {"a gap in the generations", {{"t1", 150, 0, 0}, {"t9", 150, 0, 0}}, "none", "none", "none"},
        {"a gap, then a new price", {{"t1", 150, 0, 0}, {"t9", 149, 0, 0}}, "t9", "none", "none"},
    };
    for (const Case& c : cases) {
        LastChanges got = lastChanges(c.rows);
        EXPECT_EQ(text(got.regular), c.regular) << c.name;
        EXPECT_EQ(text(got.super), c.super) << c.name;
        EXPECT_EQ(text(got.diesel), c.diesel) << c.name;
    }
}

// What SQLite plans for a statement, one step per line.
std::string plan(RawConn& raw, const char* sql) {
    // EXPLAIN QUERY PLAN makes SQLite list its steps without running the query, so no parameter
    // needs a value. The readable text of a step is in column 3.
    std::string out;
    sqlite3_stmt* s = nullptr;
    // A statement that does not compile yields SQLite's message, which then shows up in the failed
    // comparison.
    if (sqlite3_prepare_v2(raw.get(), (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &s, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(raw.get());
    while (sqlite3_step(s) == SQLITE_ROW)
        out += reinterpret_cast<const char*>(sqlite3_column_text(s, 3)) + std::string("\n");
    sqlite3_finalize(s);
    return out;
}

TEST(StationHistoryQuery, ReadsOneAddressWithinItsWindowsBySeeking) {
    TempDir dir;
    const std::string path = dir.file("history.db");
    auto db = mustInit(path);
    ASSERT_TRUE(db);
    RawConn raw(path);
    // The apostrophe, accents and markup must pass through unchanged. The second address differs
    // only by a trailing space, so it stays out only if the match is exact.
    const std::string addr = "12 rue d'Été & fils #3 <b>", other = "12 rue d'Été & fils #3 <b> ";
    // Ages of 30 and 2 hours must be inside the price window and 49 hours outside it.
    const std::string t1 = agoUtc(30h), t2 = agoUtc(2h), old = agoUtc(49h);
    // The newer row goes in first, so the ascending order checked below cannot come from insertion
    // order.
    raw.exec("INSERT INTO station_prices VALUES (" + sqlText(addr) + ", " + sqlText(t2) + ", 151, 0, 160), (" +
             sqlText(addr) + ", " + sqlText(t1) + ", 150, 170, 0), (" + sqlText(addr) + ", " + sqlText(old) +
             ", 140, 0, 0), (" + sqlText(other) + ", " + sqlText(t2) + ", 120, 0, 0)");
    // 399 and 401 days ago lie on either side of the daily window's edge.
    const std::string today = displayDayNowMinus(0s), lastYear = displayDayNowMinus(24h * 399),
                      tooOld = displayDayNowMinus(24h * 401);
    // The super columns are left out, which is why super.last is expected to be empty below.
    for (const std::string& day : {today, lastYear, tooOld})
        raw.exec(
            "INSERT INTO station_daily (address, day, regular_min, regular_max, regular_last, diesel_last, "
            "last_generated_at) VALUES (" +
            sqlText(addr) + ", " + sqlText(day) + ", 149, 152, 151, 160, " + sqlText(t2) + ")");
    // The other address gets prices of 1, which would stand out if its row were returned.
    raw.exec(
        "INSERT INTO station_daily (address, day, regular_min, regular_max, regular_last, last_generated_at) "
        "VALUES (" +
        sqlText(other) + ", " + sqlText(today) + ", 1, 1, 1, " + sqlText(t2) + ")");

    auto h = queryStationHistory(*db, addr);
    ASSERT_TRUE(h) << h.error().message;
    // ASSERT ends the test on a wrong size, so the indexing below stays within the vector.
    ASSERT_EQ(h->prices.size(), 2u);
    EXPECT_EQ(h->prices[0].generatedAt, t1);
    EXPECT_EQ(h->prices[0].super, 170);
    EXPECT_EQ(h->prices[1].generatedAt, t2);
    EXPECT_EQ(h->prices[1].diesel, 160);
    ASSERT_EQ(h->daily.size(), 2u);
    EXPECT_EQ(h->daily[0].day, lastYear);
    EXPECT_EQ(h->daily[1].day, today);
    EXPECT_EQ(h->daily[1].regular.min, 149);
    EXPECT_EQ(h->daily[1].regular.last, 151);
    EXPECT_EQ(h->daily[1].super.last, std::nullopt);
    EXPECT_EQ(h->daily[1].diesel.last, 160);
    EXPECT_EQ(h->daily[1].lastGeneratedAt, t2);

    // An address without rows is a successful, empty answer, not an error.
    auto none = queryStationHistory(*db, "nowhere");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->prices.empty());
    EXPECT_TRUE(none->daily.empty());

    // Seeks on the primary keys; no scan, no sort.
    EXPECT_EQ(plan(raw, kStationPricesOfAddress),
              "SEARCH station_prices USING INDEX sqlite_autoindex_station_prices_1 (address=? AND generated_at>?)\n");
    // The whole plan is compared, so a separate sorting step would add a line and fail the test.
    // Both key columns must appear in the constraint: equality on the address, then a range on the
    // day.
    EXPECT_EQ(plan(raw, kStationDailyOfAddress),
              "SEARCH station_daily USING INDEX sqlite_autoindex_station_daily_1 (address=? AND day>?)\n");
}

}  // namespace
