// Backups: a copy taken while another connection keeps writing is whole and
// consistent; what cannot be copied fails without leaving a file behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/backup.hpp"
#include "store/check.hpp"
#include "store/schema.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

namespace fs = std::filesystem;

// A few thousand generations: far more pages than one step copies.
void seedGenerations(TestDb& t, int n) {
    // The recursion always yields k = 1 first, so even n = 0 inserts one row. Row i is stamped i *
    // 300 seconds after 2025-01-01, which keeps the keys distinct: 5000 rows end at 1,500,000
    // seconds, 2025-01-18T08:40:00Z.
    t.exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(n) +
           ") INSERT INTO snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', '2025-01-01', '+' || (i * 300) || "
           "' seconds'), '2025-01-01T00:00:00Z', 150, 140, 160, 170, 180, 2400 FROM k");
}

TEST(Backup, ACopyTakenWhileTheSourceIsWrittenIsWholeAndCurrent) {
    TestDb t;
    seedGenerations(t, 5000);
    const std::string target = fs::path(t.path()).parent_path() / "copy.db";
    int steps = 0;
    BackupPacing pacing;
    // Small steps stretch the copy over more than three callbacks, so the insert at the third one
    // finds pages still to copy.
    pacing.pagesPerStep = 4;
    // A recording lands in the middle of the copy, as the service's would.
    pacing.afterStep = [&](int copied, int total) {
        if (++steps == 3) {
            EXPECT_LT(copied, total);
            t.exec("INSERT INTO snapshots VALUES ('2026-06-01T00:00:00Z', '2026-06-01T00:00:05Z', 1, 1, 1, 1, 1, 1)");
        }
    };
    ASSERT_TRUE(backupDatabase(t.path(), target, pacing));
    EXPECT_GT(steps, 3);
    EXPECT_FALSE(fs::exists(target + ".partial"));
    auto c = checkDatabase(target);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_TRUE(c->usable());
    EXPECT_EQ(c->schemaStep, latestSchemaStep());
    // The 5000 seeded rows plus the one inserted during the copy, which must not be lost.
    EXPECT_EQ(c->generations, 5001);
    EXPECT_EQ(c->newestGeneration.value_or(""), "2026-06-01T00:00:00Z");

    // A second backup replaces the first whole.
    t.exec("DELETE FROM snapshots WHERE generated_at < '2025-06-01'");
    // All seeded stamps fall in January 2025, so the delete leaves only the 2026 row. Leftovers of
    // the first copy would show up as a count above 1.
    ASSERT_TRUE(backupDatabase(t.path(), target));
    RawConn copy(target);
    EXPECT_EQ(copy.count("snapshots"), t.side().count("snapshots"));
}

TEST(Backup, WhatCannotBeCopiedFailsAndLeavesNoFile) {
    TestDb t;
    const fs::path dir = fs::path(t.path()).parent_path();
    struct Case {
        std::string source, target, want;
    };
    // In turn: a source that does not exist, a target equal to the source, and a target whose
    // parent directory is missing.
    const Case cases[] = {
        {(dir / "missing.db").string(), (dir / "a.db").string(), "backup: open "},
        {t.path(), t.path(), "is the database itself"},
        {t.path(), (dir / "no" / "dir" / "b.db").string(), "backup: create "},
    };
    for (const Case& c : cases) {
        Status st = backupDatabase(c.source, c.target);
        ASSERT_FALSE(st) << c.target;
        EXPECT_NE(st.error().message.find(c.want), std::string::npos) << st.error().message;
        EXPECT_FALSE(fs::exists(c.target + ".partial")) << c.target;
    }
    EXPECT_FALSE(fs::exists(dir / "missing.db"));  // the source is only ever read
    EXPECT_FALSE(fs::exists(dir / "a.db"));
    // The refused copy onto itself must leave the source intact.
    EXPECT_TRUE(checkDatabase(t.path())->usable());
}

TEST(Check, TellsASoundFileFromOneThatIsNotTheServices) {
    TempDir dir;
    {
        // The inner scope ends this connection's life before the check opens the file.
        RawConn other(dir.file("other.db"));
        other.exec("CREATE TABLE t (x)");
    }
    auto other = checkDatabase(dir.file("other.db"));
    ASSERT_TRUE(other) << other.error().message;
    EXPECT_TRUE(other->problems.empty());
    // A sound SQLite file without the service's schema reports no problems, yet its step stays 0
    // and it is not usable. An empty problem list alone is therefore not enough.
    EXPECT_EQ(other->schemaStep, 0);
    EXPECT_FALSE(other->newestGeneration);
    EXPECT_FALSE(other->usable());

    EXPECT_FALSE(checkDatabase(dir.file("missing.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
}

}  // namespace
