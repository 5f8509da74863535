// The daily rows: how generations roll up into a day and the one-time fill
// of an older file (the recording and the prune: record_test.cpp).
#include <gtest/gtest.h>

#include <sstream>

#include "store/station_daily.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

std::string fuelText(const FuelDay& f) {
    auto one = [](const std::optional<double>& v) {
        if (!v) return std::string("-");
        std::ostringstream o;
        o << *v;
        return o.str();
    };
    return one(f.min) + "/" + one(f.max) + "/" + one(f.last);
}

// "day r=min/max/last s=… d=… @last_generated_at", one line per row.
std::string rowsText(const std::vector<DailyRow>& rows) {
    std::string out;
    for (const DailyRow& r : rows)
        out += r.day + " r=" + fuelText(r.regular) + " s=" + fuelText(r.super) + " d=" + fuelText(r.diesel) + " @" +
               r.lastGeneratedAt + "\n";
    return out;
}

TEST(DailyRollup, GenerationsBecomeQuebecLocalDays) {
    struct Case {
        const char* name;
        std::vector<PriceRow> generations;
        const char* want;
    } cases[] = {
        {"local midnight is 05:00 UTC in winter",
         {{"2025-01-15T04:59:59Z", 150, 0, 0}, {"2025-01-15T05:00:00Z", 151, 0, 0}},
         "2025-01-14 r=150/150/150 s=-/-/- d=-/-/- @2025-01-15T04:59:59Z\n"
         "2025-01-15 r=151/151/151 s=-/-/- d=-/-/- @2025-01-15T05:00:00Z\n"},
        {"and 04:00 UTC in summer",
         {{"2025-07-15T03:59:59Z", 150, 0, 0}, {"2025-07-15T04:00:00Z", 151, 0, 0}},
         "2025-07-14 r=150/150/150 s=-/-/- d=-/-/- @2025-07-15T03:59:59Z\n"
         "2025-07-15 r=151/151/151 s=-/-/- d=-/-/- @2025-07-15T04:00:00Z\n"},
        {"an offset stamp counts by its instant",
         {{"2025-07-01T23:30:00-05:00", 150, 0, 0}, {"2025-07-01T23:59:00-04:00", 152, 0, 0}},
         "2025-07-01 r=152/152/152 s=-/-/- d=-/-/- @2025-07-01T23:59:00-04:00\n"
         "2025-07-02 r=150/150/150 s=-/-/- d=-/-/- @2025-07-01T23:30:00-05:00\n"},
        {"a fuel missing all day stays NULL",
         {{"2025-03-01T12:00:00Z", 150, 0, 165}, {"2025-03-01T13:00:00Z", 151, 0, 166}},
         "2025-03-01 r=150/151/151 s=-/-/- d=165/166/166 @2025-03-01T13:00:00Z\n"},
        {"zero and negative prices take no part",
         {{"2025-03-01T12:00:00Z", 0, -3, 160}, {"2025-03-01T13:00:00Z", 149.9, -1, 0}},
         "2025-03-01 r=149.9/149.9/149.9 s=-/-/- d=160/160/160 @2025-03-01T13:00:00Z\n"},
        {"two generations in a day; a later one without super keeps its last",
         {{"2025-03-01T12:00:00Z", 152.9, 170.9, 0}, {"2025-03-01T18:00:00Z", 148.9, 0, 0}},
         "2025-03-01 r=148.9/152.9/148.9 s=170.9/170.9/170.9 d=-/-/- @2025-03-01T18:00:00Z\n"},
        {"folded out of order: the last price stays the latest generation's",
         {{"2025-03-01T18:00:00Z", 150, 0, 0}, {"2025-03-01T12:00:00Z", 149, 171, 0}},
         "2025-03-01 r=149/150/150 s=171/171/171 d=-/-/- @2025-03-01T18:00:00Z\n"},
        {"a stamp that is not RFC 3339 has no day", {{"yesterday", 150, 0, 0}}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rowsText(rollupDays(c.generations)), c.want) << c.name;
}

// A file as the previous version leaves it: the four old statements only.
void makeOldFile(const std::string& path) {
    RawConn old(path);
    old.exec(
        "CREATE TABLE snapshots (generated_at TEXT PRIMARY KEY, fetched_at TEXT NOT NULL, regular_avg REAL, "
        "regular_min REAL, regular_max REAL, super_avg REAL, diesel_avg REAL, station_count INTEGER)");
    old.exec(
        "CREATE TABLE region_snapshots (generated_at TEXT NOT NULL, region TEXT NOT NULL, regular_avg REAL, "
        "regular_min REAL, regular_max REAL, super_avg REAL, diesel_avg REAL, station_count INTEGER, "
        "PRIMARY KEY (generated_at, region))");
    old.exec(
        "CREATE TABLE station_prices (address TEXT NOT NULL, generated_at TEXT NOT NULL, regular REAL, "
        "super REAL, diesel REAL, PRIMARY KEY (address, generated_at))");
    old.exec("CREATE INDEX idx_station_prices_generated_at ON station_prices (generated_at)");
}

TEST(DailyBackfill, AnOlderFileIsFilledOnceFromItsStationPrices) {
    TempDir dir;
    const std::string path = dir.file("old.db");
    makeOldFile(path);
    {
        RawConn raw(path);
        raw.exec(
            "INSERT INTO station_prices VALUES ('1 rue A', '2025-03-01T03:00:00Z', 150, 170, 0), "
            "('1 rue A', '2025-03-01T12:00:00Z', 152, 0, 0), ('1 rue A', '2025-03-01T18:00:00Z', 149, 0, 0), "
            "('2 rue B', '2025-03-01T12:00:00Z', 160, 0, 165), ('3 rue C', 'not a time', 150, 0, 0)");
    }
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(mustInit(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    RawConn raw(path);
    auto rows = [&] {
        return raw.scalar(
            "SELECT group_concat(line, char(10)) FROM (SELECT address || ' ' || day || ' ' || "
            "regular_min || '/' || regular_max || '/' || regular_last || ' ' || "
            "ifnull(super_last, '-') || ' ' || ifnull(diesel_last, '-') || ' @' || last_generated_at "
            "AS line FROM station_daily ORDER BY address, day)");
    };
    const std::string want =
        "1 rue A 2025-02-28 150.0/150.0/150.0 170.0 - @2025-03-01T03:00:00Z\n"
        "1 rue A 2025-03-01 149.0/152.0/149.0 - - @2025-03-01T18:00:00Z\n"
        "2 rue B 2025-03-01 160.0/160.0/160.0 - 165.0 @2025-03-01T12:00:00Z";
    EXPECT_EQ(rows(), want);

    // Once: a later start does not fill again what has gone meanwhile.
    raw.exec("DELETE FROM station_daily WHERE address = '2 rue B'");
    ASSERT_TRUE(mustInit(path));
    EXPECT_EQ(raw.count("station_daily"), 2);
}

TEST(DailyBackfill, AFailedFillIsLoggedAndTheServiceStartsWithAnEmptyTable) {
    TempDir dir;
    const std::string path = dir.file("odd.db");
    {
        RawConn raw(path);
        raw.exec(
            "CREATE TABLE station_prices (address TEXT NOT NULL, generated_at TEXT NOT NULL, regular REAL, "
            "PRIMARY KEY (address, generated_at))");
        raw.exec("INSERT INTO station_prices VALUES ('1 rue A', '2025-03-01T12:00:00Z', 150)");
    }
    ::testing::internal::CaptureStderr();
    auto db = initDB(path);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << db.error().message;
    EXPECT_NE(log.find("station_daily backfill: no such column: super\n"), std::string::npos) << log;
    RawConn raw(path);
    EXPECT_EQ(raw.count("station_daily"), 0);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_station_daily_day'"), "1");
}

TEST(DailyBackfill, TheOldObjectsAreUntouchedSoAnOlderBinaryKeepsWorking) {
    // An older binary runs its four IF NOT EXISTS statements and writes the
    // three old tables; it must find them exactly as it made them, and
    // nothing that reacts to its writes (no trigger, no view).
    TempDir dir;
    const std::string oldPath = dir.file("old.db"), newPath = dir.file("new.db");
    makeOldFile(oldPath);
    ASSERT_TRUE(mustInit(newPath));
    RawConn oldRaw(oldPath), newRaw(newPath);
    EXPECT_EQ(newRaw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), "0");
    // Same columns, keys and index as the old statements make.
    for (const char* t : {"snapshots", "region_snapshots", "station_prices"}) {
        std::string q =
            std::string("SELECT group_concat(name || type || \"notnull\" || pk) FROM pragma_table_info('") + t + "')";
        EXPECT_EQ(newRaw.scalar(q), oldRaw.scalar(q)) << t;
    }
    EXPECT_EQ(newRaw.scalar("SELECT group_concat(name) FROM pragma_index_info('idx_station_prices_generated_at')"),
              oldRaw.scalar("SELECT group_concat(name) FROM pragma_index_info('idx_station_prices_generated_at')"));
    EXPECT_EQ(newRaw.scalar("SELECT group_concat(type || ' ' || name) FROM (SELECT type, name FROM sqlite_master "
                            "WHERE name LIKE '%station_daily%' ORDER BY name)"),
              "index idx_station_daily_day,index sqlite_autoindex_station_daily_1,table station_daily");
    // The old binary's own writes still go in beside the new table.
    newRaw.exec(
        "INSERT OR IGNORE INTO station_prices (address, generated_at, regular, super, diesel) "
        "VALUES ('1 rue A', '2025-03-01T12:00:00Z', 150, 0, 0)");
    newRaw.exec("DELETE FROM station_prices WHERE generated_at < '2025-01-01T00:00:00Z'");
    EXPECT_EQ(newRaw.count("station_prices"), 1);
}

}  // namespace
