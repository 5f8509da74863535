// The schema steps: every earlier layout is brought up to date with its rows,
// each step once; a file from a newer version is refused untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "store/alert_schema.hpp"
#include "store/schema.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

// The first three tables and their index, as the first version made them.
void firstLayout(RawConn& raw) {
    raw.exec(
        "CREATE TABLE snapshots (generated_at TEXT PRIMARY KEY, fetched_at TEXT NOT NULL, regular_avg REAL, "
        "regular_min REAL, regular_max REAL, super_avg REAL, diesel_avg REAL, station_count INTEGER)");
    raw.exec(
        "CREATE TABLE region_snapshots (generated_at TEXT NOT NULL, region TEXT NOT NULL, regular_avg REAL, "
        "regular_min REAL, regular_max REAL, super_avg REAL, diesel_avg REAL, station_count INTEGER, "
        "PRIMARY KEY (generated_at, region))");
    raw.exec(
        "CREATE TABLE station_prices (address TEXT NOT NULL, generated_at TEXT NOT NULL, regular REAL, "
        "super REAL, diesel REAL, PRIMARY KEY (address, generated_at))");
    raw.exec("CREATE INDEX idx_station_prices_generated_at ON station_prices (generated_at)");
    raw.exec(
        "INSERT INTO snapshots VALUES ('2025-03-01T12:00:00Z', '2025-03-01T12:00:05Z', 150, 140, 160, 170, "
        "180, 2), ('2025-03-01T12:05:00Z', '2025-03-01T12:05:05Z', 151, 141, 161, 171, 181, 2)");
    raw.exec("INSERT INTO region_snapshots VALUES ('2025-03-01T12:00:00Z', 'Laval', 150, 140, 160, 170, 180, 2)");
    raw.exec(
        "INSERT INTO station_prices VALUES ('1 rue A', '2025-03-01T12:00:00Z', 150, 170, 0), "
        "('2 rue B', '2025-03-01T12:00:00Z', 160, 0, 180)");
}

// With the day table the second version added, holding a day the station
// prices no longer show.
void withStationDaily(RawConn& raw) {
    firstLayout(raw);
    raw.exec(
        "CREATE TABLE station_daily (address TEXT NOT NULL, day TEXT NOT NULL, regular_min REAL, "
        "regular_max REAL, regular_last REAL, super_min REAL, super_max REAL, super_last REAL, diesel_min REAL, "
        "diesel_max REAL, diesel_last REAL, last_generated_at TEXT NOT NULL, PRIMARY KEY (address, day))");
    raw.exec("CREATE INDEX idx_station_daily_day ON station_daily (day)");
    raw.exec(
        "INSERT INTO station_daily (address, day, regular_min, regular_max, regular_last, last_generated_at) "
        "VALUES ('9 rue Z', '2025-01-15', 140, 150, 145, '2025-01-15T20:00:00Z')");
}

long long rowsIfPresent(RawConn& raw, const std::string& table) {
    return raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = '" + table + "'") == "1" ? raw.count(table) : 0;
}

// With the alert tables the third version added, one alert in them.
void withAlerts(RawConn& raw) {
    withStationDaily(raw);
    ASSERT_TRUE(createAlertTables(raw.get()));
    raw.exec(
        "INSERT INTO push_subscriptions VALUES (1, 'h', 'https://push.example/1', 'k', 'a', "
        "'2025-03-01T12:00:00Z')");
    raw.exec(
        "INSERT INTO push_alerts (id, subscription_id, address, fuel, below, created_at) VALUES ('a1', 1, "
        "'1 rue A', 'regular', 149.9, '2025-03-01T12:00:00Z')");
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(SchemaSteps, EveryEarlierLayoutIsBroughtUpToDateWithItsRows) {
    struct Case {
        const char* name;
        std::function<void(RawConn&)> make;
        const char* daily;  // station_daily's addresses afterwards
    };
    const Case cases[] = {
        {"a new file", [](RawConn&) {}, ""},
        {"the first three tables", firstLayout, "1 rue A,2 rue B"},
        {"with station_daily", withStationDaily, "9 rue Z"},
        {"with alerts", withAlerts, "9 rue Z"},
    };
    const char* tables[] = {"snapshots", "region_snapshots", "station_prices", "push_subscriptions", "push_alerts"};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("x.db");
        std::map<std::string, long long> before;
        {
            RawConn raw(path);
            c.make(raw);
            for (const char* t : tables) before[t] = rowsIfPresent(raw, t);
        }
        ASSERT_TRUE(mustInit(path)) << c.name;
        RawConn raw(path);
        for (const char* t : tables) EXPECT_EQ(raw.count(t), before[t]) << c.name << ": " << t;
        EXPECT_EQ(raw.scalar("SELECT ifnull(group_concat(address), '') FROM (SELECT DISTINCT address FROM "
                             "station_daily ORDER BY address)"),
                  c.daily)
            << c.name;
        const std::string steps = "SELECT group_concat(step || ' ' || name || ' ' || applied_at) FROM schema_steps";
        const std::string applied = raw.scalar(steps);
        EXPECT_EQ(raw.scalar("SELECT group_concat(step || ' ' || name) FROM schema_steps ORDER BY step"),
                  "1 history tables,2 station_daily,3 alert tables,4 message states")
            << c.name;
        auto stepNow = recordedSchemaStep(raw.get());
        ASSERT_TRUE(stepNow);
        EXPECT_EQ(*stepNow, latestSchemaStep());
        // A second start applies nothing again.
        ASSERT_TRUE(mustInit(path));
        EXPECT_EQ(raw.scalar(steps), applied) << c.name;
    }
}

TEST(SchemaSteps, AStepThatFailsLeavesNothingOfItself) {
    TempDir dir;
    const std::string path = dir.file("x.db");
    {
        RawConn raw(path);
        firstLayout(raw);
        // Takes the name of the day table's index: its step fails half-way.
        raw.exec("CREATE TABLE idx_station_daily_day (x)");
    }
    auto db = initDB(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message.rfind("schema step 2 (station_daily): create station_daily index: ", 0), 0u)
        << db.error().message;
    RawConn raw(path);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'station_daily'"), "0");
    EXPECT_EQ(raw.scalar("SELECT group_concat(step) FROM schema_steps"), "1");
    EXPECT_EQ(raw.count("station_prices"), 2);
}

TEST(SchemaSteps, AFileFromANewerVersionIsRefusedUntouched) {
    TempDir dir;
    const std::string path = dir.file("x.db");
    ASSERT_TRUE(mustInit(path));
    {
        RawConn raw(path);
        raw.exec("INSERT INTO schema_steps VALUES (" + std::to_string(latestSchemaStep() + 1) +
                 ", 'from later', '2030-01-01T00:00:00Z')");
    }
    const std::string bytes = fileBytes(path);
    auto db = initDB(path);
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().message.find("newer than this version"), std::string::npos) << db.error().message;
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

}  // namespace
