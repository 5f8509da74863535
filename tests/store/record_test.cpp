#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/record.hpp"
#include "store/station_daily.hpp"
#include "support/stations.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("history.db");
        db = mustInit(path);
        ASSERT_TRUE(db);
        raw = std::make_unique<RawConn>(path);
    }
    // Records; the error, or "" when all went in. A recording logs nothing
    // itself: the poll writes its one line.
    std::string record(const StationsResponse& r) {
        ::testing::internal::CaptureStderr();
        Status st = recordFetch(*db, r).status;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        return st ? "" : st.error().message;
    }

    // Every station_daily row, in key order, as "address day r=… s=… d=… @last".
    std::string dailyRows() {
        return raw->scalar(
            "SELECT group_concat(line, char(10)) FROM (SELECT address || ' ' || day || ' r=' || "
            "ifnull(regular_min, '-') || '/' || ifnull(regular_max, '-') || '/' || ifnull(regular_last, '-') || "
            "' s=' || ifnull(super_min, '-') || '/' || ifnull(super_max, '-') || '/' || ifnull(super_last, '-') || "
            "' d=' || ifnull(diesel_min, '-') || '/' || ifnull(diesel_max, '-') || '/' || ifnull(diesel_last, '-') || "
            "' @' || last_generated_at AS line FROM station_daily ORDER BY address, day)");
    }

    TempDir dir;
    std::string path;
    std::shared_ptr<Db> db;
    std::unique_ptr<RawConn> raw;
};

TEST_F(Recording, StoresOneGenerationAndIgnoresItsRepeat) {
    const std::string gen = agoInZone(2h, -4);
    StationsResponse r{gen,
                       {testStation("10 rue A", "Laval", 150, 170, 0), testStation("20 rue B", "Laval", 160, 0, 180),
                        testStation("30 rue C", "", 170, 0, 0)}};
    EXPECT_EQ(record(r), "");
    EXPECT_EQ(raw->count("snapshots"), 1);
    EXPECT_EQ(raw->scalar("SELECT generated_at || ' ' || regular_avg || ' ' || regular_min || ' ' || regular_max"
                          " || ' ' || super_avg || ' ' || diesel_avg || ' ' || station_count FROM snapshots"),
              gen + " 160.0 150.0 170.0 170.0 180.0 3");
    EXPECT_EQ(raw->scalar("SELECT region || ' ' || regular_avg || ' ' || station_count FROM region_snapshots"),
              "Laval 155.0 2");
    EXPECT_EQ(raw->count("station_prices"), 3);
    EXPECT_EQ(raw->scalar("SELECT diesel FROM station_prices WHERE address = '10 rue A'"), "0.0");
    EXPECT_EQ(raw->scalar("SELECT typeof(station_count) || typeof(regular) FROM snapshots, station_prices LIMIT 1"),
              "integerreal");

    // Same generation again, with prices the feed changed in place and a new
    // station: nothing is added, nothing overwritten, fetched_at stays.
    raw->exec("UPDATE snapshots SET fetched_at = '2000-01-01T00:00:00Z'");
    r.Stations[0].Regular = 199;
    r.Stations.push_back(testStation("40 rue D", "Laval", 140, 0, 0));
    EXPECT_EQ(record(r), "");
    EXPECT_EQ(raw->count("snapshots"), 1);
    EXPECT_EQ(raw->count("region_snapshots"), 1);
    EXPECT_EQ(raw->scalar("SELECT fetched_at || ' ' || station_count FROM snapshots"), "2000-01-01T00:00:00Z 3");
    EXPECT_EQ(raw->scalar("SELECT regular FROM station_prices WHERE address = '10 rue A'"), "150.0");
    // The new address is a new key, so it is stored.
    EXPECT_EQ(raw->count("station_prices"), 4);
}

// What a recording says it did: a change only when a row went in or out,
// so that a repeat of a stored generation keeps every kept answer.
TEST_F(Recording, OnlyARecordingThatChangedRowsIsANewWrite) {
    const StationsResponse r{agoUtc(1h), {testStation("10 rue A", "Laval", 150)}};
    struct Step {
        const char* what;
        std::string setup;  // run on the side connection first
        bool changes;
    };
    const Step steps[] = {
        {"a new generation", "", true},
        {"the same generation again", "", false},
        {"the same again, with an old price row to prune",
         "INSERT INTO station_prices VALUES ('old', " + sqlText(agoUtc(49h)) + ", 150, 0, 0)", true},
        {"the same once more", "", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.setup.empty()) raw->exec(step.setup);
        ::testing::internal::CaptureStderr();
        const RecordedWrite w = recordFetch(*db, r);
        EXPECT_TRUE(w);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(w.outcome, step.changes ? RecordedWrite::Outcome::changed : RecordedWrite::Outcome::unchanged);
        EXPECT_EQ(w.generatedAt, r.LastUpdated);
        EXPECT_FALSE(w.cutoff.empty());
    }
}

TEST_F(Recording, SharedAddressKeepsTheFirstStation) {
    StationsResponse r{
        agoUtc(1h),
        {testStation("1 boul. X", "Laval", 151.9, 0, 0), testStation("1 boul. X", "Laval", 149.9, 165, 170)}};
    EXPECT_EQ(record(r), "");
    EXPECT_EQ(raw->scalar("SELECT COUNT(*) || ' ' || regular || ' ' || super FROM station_prices"), "1 151.9 0.0");
    // The aggregates still count both stations.
    EXPECT_EQ(raw->scalar("SELECT station_count FROM snapshots"), "2");
}

TEST_F(Recording, EmptyListStillRecordsTheFleetRowAndPrunes) {
    raw->exec("INSERT INTO station_prices VALUES ('old', " + sqlText(agoUtc(49h)) + ", 150, 0, 0)");
    EXPECT_EQ(record(StationsResponse{agoUtc(1h), {}}), "");
    EXPECT_EQ(raw->scalar("SELECT regular_avg || regular_min || regular_max || super_avg || diesel_avg || ' ' ||"
                          " station_count FROM snapshots"),
              "0.00.00.00.00.0 0");
    EXPECT_EQ(raw->count("region_snapshots"), 0);
    EXPECT_EQ(raw->count("station_prices"), 0);
}

TEST_F(Recording, PruneDropsRowsPastFortyEightHours) {
    raw->exec("INSERT INTO station_prices VALUES ('a', " + sqlText(agoUtc(48h + 1min)) + ", 150, 0, 0)");
    raw->exec("INSERT INTO station_prices VALUES ('b', " + sqlText(agoUtc(47h)) + ", 150, 0, 0)");
    // Text comparison: -05:00 hour digits run five hours behind UTC, so a
    // row 44 hours old in that form already sorts before the cut-off.
    raw->exec("INSERT INTO station_prices VALUES ('c', " + sqlText(agoInZone(44h, -5)) + ", 150, 0, 0)");
    EXPECT_EQ(record(StationsResponse{agoUtc(1h), {testStation("d", "Laval", 150, 0, 0)}}), "");
    EXPECT_EQ(raw->scalar("SELECT group_concat(address, ',') FROM (SELECT address FROM station_prices"
                          " ORDER BY address)"),
              "b,d");
}

TEST_F(Recording, TableWithoutAColumnTellsEveryFailureAtOnceAndStoresTheRest) {
    // A file whose aggregate tables predate some columns: start-up leaves
    // them as they are, and each recording reports them.
    std::string oldPath = dir.file("old-layout.db");
    {
        RawConn setup(oldPath);
        setup.exec(
            "CREATE TABLE snapshots (generated_at TEXT PRIMARY KEY, fetched_at TEXT NOT NULL,"
            " regular_avg REAL, regular_min REAL, regular_max REAL, super_avg REAL, station_count INTEGER)");
        setup.exec(
            "CREATE TABLE region_snapshots (generated_at TEXT NOT NULL, region TEXT NOT NULL,"
            " station_count INTEGER, PRIMARY KEY (generated_at, region))");
    }
    db = mustInit(oldPath);
    ASSERT_TRUE(db);
    raw = std::make_unique<RawConn>(oldPath);
    raw->exec("INSERT INTO station_prices VALUES ('gone', " + sqlText(agoUtc(50h)) + ", 150, 0, 0)");

    // Each failed row counted by kind, the first error told once.
    EXPECT_EQ(
        record(StationsResponse{
            agoUtc(1h), {testStation("1 rue A", "Laval", 150, 0, 0), testStation("2 rue B", "Gaspésie", 160, 0, 0)}}),
        "1 fleet row, 2 region rows not stored: table snapshots has no column named diesel_avg");
    EXPECT_EQ(raw->scalar("SELECT group_concat(address, ',') FROM (SELECT address FROM station_prices"
                          " ORDER BY address)"),
              "1 rue A,2 rue B");
}

TEST_F(Recording, EachStationRowThatGoesInFoldsIntoItsDay) {
    // Yesterday and today: within the 48 hours station_prices keeps, so a
    // repeat of a generation finds its key still taken.
    const std::string d1 = displayDayNowMinus(24h), d2 = displayDayNowMinus(0h);
    const std::string at12 = d1 + "T12:00:00Z", at13 = d1 + "T13:00:00Z", next = d2 + "T05:00:00Z";
    EXPECT_EQ(
        record({at12, {testStation("1 rue A", "Laval", 150, 170, 0), testStation("2 rue B", "Laval", 160, 0, 0)}}), "");
    EXPECT_EQ(
        record({at13, {testStation("1 rue A", "Laval", 148, 0, 0), testStation("2 rue B", "Laval", 161, 0, 180)}}), "");
    // The same generation again with other prices: station_prices ignores
    // it, and so does its day.
    EXPECT_EQ(record({at13, {testStation("1 rue A", "Laval", 120, 0, 0)}}), "");
    // Two stations at one address: the first one's prices, as in station_prices.
    EXPECT_EQ(record({next, {testStation("1 rue A", "Laval", 151, 0, 0), testStation("1 rue A", "Laval", 99, 0, 0)}}),
              "");
    EXPECT_EQ(dailyRows(), "1 rue A " + d1 + " r=148.0/150.0/148.0 s=170.0/170.0/170.0 d=-/-/- @" + at13 + "\n" +
                               "1 rue A " + d2 + " r=151.0/151.0/151.0 s=-/-/- d=-/-/- @" + next + "\n" + "2 rue B " +
                               d1 + " r=160.0/161.0/161.0 s=-/-/- d=180.0/180.0/180.0 @" + at13);
}

std::string fuelDayText(const FuelDay& f) {
    auto one = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("-"); };
    return one(f.min) + "/" + one(f.max) + "/" + one(f.last);
}

// Day rows are written only for stations whose prices the generation
// changes; their prices must still be what folding every station row that
// went in gives, in recording order, as a write per station row did.
TEST_F(Recording, DayRowsSkipUnchangedStationsYetHoldEveryGenerationFoldedIn) {
    const std::string d1 = displayDayNowMinus(24h), d2 = displayDayNowMinus(0h);
    auto st = [](const char* address, double regular, double super, double diesel) {
        return testStation(address, "Laval", regular, super, diesel);
    };
    const Station a = st("1 rue A", 150, 170, 160), b = st("2 rue B", 152, 0, 0), c = st("3 rue C", 149, 169, 0);
    const std::vector<StationsResponse> run = {
        {d1 + "T12:00:00Z", {a, b, c, st("4 rue D", 151, 0, 0)}},
        {d1 + "T12:05:00Z", {a, b, c}},                             // nothing changes
        {d1 + "T12:10:00Z", {st("1 rue A", 151, 170, 160), b, c}},  // a new high
        {d1 + "T12:15:00Z", {st("1 rue A", 150, 0, 160), b, c}},    // back down, super gone
        {d1 + "T12:15:00Z", {st("1 rue A", 99, 0, 0), b, c}},       // a repeat: ignored
        {d1 + "T12:20:00Z", {a, c}},                                // B not posted
        // The feed goes back in time: A and C were recorded later that day,
        // so only their low and high can move; D was not, so this is its latest.
        {d1 + "T12:12:00Z", {st("1 rue A", 140, 170, 160), b, st("3 rue C", 160, 169, 0), st("4 rue D", 155, 0, 0)}},
        {d2 + "T03:00:00Z", {a, st("2 rue B", 153, 0, 0)}},            // still d1 in the display zone
        {d2 + "T01:00:00-05:00", {a, st("2 rue B", 152, 0, 0), c}},    // d2, the first of its day
        {d2 + "T02:00:00-05:00", {a, b, c, st("2 rue B", 90, 0, 0)}},  // a shared address: the first counts
        {d2 + "T02:05:00-05:00", {a, b, c}},
    };

    std::map<std::pair<std::string, std::string>, DailyRow> want;
    std::set<std::string> recorded;
    for (const StationsResponse& r : run) {
        EXPECT_EQ(record(r), "") << r.LastUpdated;
        if (!recorded.insert(r.LastUpdated).second) continue;
        const std::string day = *generationDay(r.LastUpdated);
        std::set<std::string> seen;
        for (const Station& s : r.Stations) {
            if (!seen.insert(s.Address).second) continue;
            DailyRow& row = want[{s.Address, day}];
            row.day = day;
            foldGeneration(row, PriceRow{r.LastUpdated, s.Regular, s.Super, s.Diesel});
        }
    }
    auto text = [](const std::string& address, const DailyRow& r) {
        return address + " " + r.day + " r=" + fuelDayText(r.regular) + " s=" + fuelDayText(r.super) +
               " d=" + fuelDayText(r.diesel) + "\n";
    };
    std::string wantText, gotText;
    for (const auto& [key, row] : want) wantText += text(key.first, row);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw->get(),
                                 "SELECT address, day, regular_min, regular_max, regular_last, super_min, super_max, "
                                 "super_last, diesel_min, diesel_max, diesel_last, last_generated_at "
                                 "FROM station_daily ORDER BY address, day",
                                 -1, &s, nullptr),
              SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW) {
        DailyRow row;
        row.day = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        EXPECT_TRUE(readDailyColumns(s, 2, row));
        gotText += text(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), row);
    }
    sqlite3_finalize(s);
    EXPECT_EQ(gotText, wantText);

    // What was written: a row carries the stamp of the generation that last
    // changed it, so a generation that changed nothing left no stamp.
    auto stampedBy = [&](const std::string& at) {
        return raw->scalar(
            "SELECT ifnull(group_concat(address, ','), '') FROM (SELECT address FROM station_daily"
            " WHERE last_generated_at = " +
            sqlText(at) + " ORDER BY address)");
    };
    EXPECT_EQ(stampedBy(d1 + "T12:05:00Z"), "");
    EXPECT_EQ(stampedBy(d1 + "T12:15:00Z"), "1 rue A");
    EXPECT_EQ(stampedBy(d1 + "T12:12:00Z"), "4 rue D");
    EXPECT_EQ(stampedBy(d2 + "T02:05:00-05:00"), "");
}

TEST_F(Recording, PruneDropsDayRowsPastFourHundredDays) {
    auto day = [](std::chrono::hours back) { return sqlText(displayDayNowMinus(back)); };
    auto row = [&](const char* address, const std::string& d) {
        raw->exec(std::string("INSERT INTO station_daily (address, day, regular_min, regular_max, regular_last, "
                              "last_generated_at) VALUES ('") +
                  address + "', " + d + ", 150, 150, 150, '2000-01-01T00:00:00Z')");
    };
    row("a", day(24h * 401));
    row("b", day(24h * 400));  // exactly at the cut-off: stays
    row("c", day(24h * 30));
    EXPECT_EQ(record({agoUtc(1h), {testStation("d", "Laval", 150, 0, 0)}}), "");
    EXPECT_EQ(raw->scalar("SELECT group_concat(address, ',') FROM (SELECT address FROM station_daily ORDER BY 1)"),
              "b,c,d");
}

}  // namespace
