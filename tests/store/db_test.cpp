/*
 * Initialises database files in a temporary directory and inspects them through a separate raw
 * connection, so the checks rest on what reached the file and not on what the handle reports.
 * Successful starts go through mustInit, while the failing paths call initDB directly to compare
 * its exact error text. The pool test instead compares the raw SQLite handles it borrows, and
 * relies on them going back when their scope ends.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

// name|type|notnull|pk per column, in order, from the table's own description.
std::string describe(RawConn& raw, const std::string& table) {
    sqlite3_stmt* s = nullptr;
    std::string out;
    sqlite3_prepare_v2(raw.get(), ("PRAGMA table_info(" + table + ")").c_str(), -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        out += "|" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)));
        out += "|" + std::to_string(sqlite3_column_int(s, 3));
        out += "|" + std::to_string(sqlite3_column_int(s, 5)) + " ";
    }
    sqlite3_finalize(s);
    return out;
}

TEST(InitDB, NewFileHoldsTheSchema) {
    TempDir dir;
    auto db = mustInit(dir.file("new.db"));
    ASSERT_TRUE(db);
    RawConn raw(dir.file("new.db"));
    EXPECT_EQ(describe(raw, "snapshots"),
              "generated_at|TEXT|0|1 fetched_at|TEXT|1|0 regular_avg|REAL|0|0 regular_min|REAL|0|0 "
              "regular_max|REAL|0|0 super_avg|REAL|0|0 diesel_avg|REAL|0|0 station_count|INTEGER|0|0 ");
    EXPECT_EQ(describe(raw, "region_snapshots"),
              "generated_at|TEXT|1|1 region|TEXT|1|2 regular_avg|REAL|0|0 regular_min|REAL|0|0 "
              "regular_max|REAL|0|0 super_avg|REAL|0|0 diesel_avg|REAL|0|0 station_count|INTEGER|0|0 ");
    EXPECT_EQ(describe(raw, "station_prices"),
              "address|TEXT|1|1 generated_at|TEXT|1|2 regular|REAL|0|0 super|REAL|0|0 diesel|REAL|0|0 ");
    // Joining the index's column names into one text makes an extra or different column fail the
    // comparison.
    EXPECT_EQ(raw.scalar("SELECT group_concat(name) FROM pragma_index_info('idx_station_prices_generated_at')"),
              "generated_at");
    EXPECT_EQ(describe(raw, "station_daily"),
              "address|TEXT|1|1 day|TEXT|1|2 regular_min|REAL|0|0 regular_max|REAL|0|0 regular_last|REAL|0|0 "
              "super_min|REAL|0|0 super_max|REAL|0|0 super_last|REAL|0|0 diesel_min|REAL|0|0 diesel_max|REAL|0|0 "
              "diesel_last|REAL|0|0 last_generated_at|TEXT|1|0 ");
    EXPECT_EQ(raw.scalar("SELECT group_concat(name) FROM pragma_index_info('idx_station_daily_day')"), "day");
    // Ordinary rowid tables, no collation anywhere.
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_schema WHERE sql LIKE '%COLLATE%' OR sql LIKE '%WITHOUT%'"), "0");
}

TEST(InitDB, SecondStartKeepsRows) {
    TempDir dir;
    std::string path = dir.file("again.db");
    {
        // Both connections go out of scope before the same path is initialised again, so the
        // second start works from the file alone.
        auto db = mustInit(path);
        RawConn raw(path);
        raw.exec("INSERT INTO snapshots VALUES ('2025-01-01T00:00:00Z','2025-01-01T00:00:05Z',1,1,1,0,0,1)");
        raw.exec("INSERT INTO station_prices VALUES ('1 rue A','2025-01-01T00:00:00Z',150,0,0)");
    }
    auto db = mustInit(path);
    ASSERT_TRUE(db);
    RawConn raw(path);
    EXPECT_EQ(raw.count("snapshots"), 1);
    EXPECT_EQ(raw.count("station_prices"), 1);
}

TEST(InitDB, UriFileNamesAreAccepted) {
    TempDir dir;
    // The mode=rwc parameter lets SQLite create the file. Checking for plain uri.db shows the text
    // was read as a URI and not used whole as a file name.
    auto db = mustInit("file:" + dir.file("uri.db") + "?mode=rwc");
    ASSERT_TRUE(db);
    EXPECT_TRUE(std::filesystem::exists(dir.file("uri.db")));
}

TEST(InitDB, UnopenablePathsFailOnTheFirstStatement) {
    TempDir dir;
    {
        // The stream closes at the end of the block, so the bytes are on file before initDB reads
        // them. They lack the SQLite header.
        std::ofstream junk(dir.file("junk.db"), std::ios::binary);
        junk << std::string(4096, 'x');
    }
    struct Case {
        std::string path;
        std::string want;
    } cases[] = {
        {dir.file("missing/sub/x.db"), "create table: unable to open database file"},
        {dir.file("junk.db"), "create table: file is not a database"},
    };
    for (const auto& c : cases) {
        auto db = initDB(c.path);
        ASSERT_FALSE(db) << c.path;
        EXPECT_EQ(db.error().message, c.want) << c.path;
    }
}

TEST(Db, PoolHandsOutSeparateConnectionsAndReusesThem) {
    TempDir dir;
    auto db = mustInit(dir.file("pool.db"));
    ASSERT_TRUE(db);
    sqlite3* first = nullptr;
    {
        auto a = db->acquire();
        auto b = db->acquire();
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->get(), b->get());
        first = a->get();
        // A transaction left open is not handed to the next borrower.
        sqlite3_exec(a->get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    // Both connections are taken again because the order of reuse is left open: either may be the
    // first one. Checking autocommit on both then covers the one that had the open transaction.
    auto again = db->acquire();
    auto other = db->acquire();
    ASSERT_TRUE(again && other);
    EXPECT_TRUE(again->get() == first || other->get() == first);
    EXPECT_TRUE(sqlite3_get_autocommit(again->get()));
    EXPECT_TRUE(sqlite3_get_autocommit(other->get()));
}

}  // namespace
