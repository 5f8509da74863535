// SIGKILL in the middle of a backup, beside a running service: the
// service's database is untouched and keeps being served, the cut-off copy
// is told apart by `vorlane check`, and the next backup is whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "store/backup.hpp"
#include "support/feed_doc.hpp"
#include "support/gzip.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct CommandRun {
    int status = -1;
    std::string out;
};

// The executable with arguments, its standard output and exit status.
CommandRun runVorlane(const std::string& dbPath, const std::string& args) {
    CommandRun r;
    const std::string cmd = "VORLANE_DB='" + dbPath + "' '" VORLANE_BINARY "' " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Tens of megabytes: far more than the copy's page cache, so pages of the
// copy are on disk when it is killed.
void seedHistory(const std::string& path) {
    RawConn raw(path);
    // 17 regions with long names, as many rows as 6 months of polls.
    raw.exec(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40000) "
        "INSERT INTO region_snapshots SELECT strftime('%Y-%m-%dT%H:%M:%SZ', '2025-01-01', '+' || (i / 17 * 300) "
        "|| ' seconds'), 'Region ' || (i % 17) || ' ' || printf('%.200c', 'x'), 150, 140, 160, 170, 180, 100 "
        "FROM k");
}

TEST(KilledWhileBackingUp, LeavesTheDatabaseServedAndTheCopyToldIncomplete) {
    ServiceEnv env;
    ASSERT_TRUE(mustInit(env.dbPath));
    seedHistory(env.dbPath);
    const std::string generation = utcSecondsAgo(60);
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(generation, manyStations(50)))));
    ServiceProcess svc(env.vars());
    ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200, 60s)) << svc.log();

    const std::string target = env.dir + "/backup.db";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A slow copy that says when a third of it is done.
        ::close(ready[0]);
        BackupPacing pacing;
        pacing.pagesPerStep = 16;
        pacing.betweenSteps = 2ms;
        bool told = false;
        pacing.afterStep = [&](int copied, int total) {
            if (!told && copied * 3 > total) {
                told = true;
                (void)::write(ready[1], "x", 1);
            }
        };
        (void)backupDatabase(env.dbPath, target, pacing);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFSIGNALED(st));

    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(fs::exists(target + ".partial"));
    EXPECT_GT(fs::file_size(target + ".partial"), 0u);
    const CommandRun cut = runVorlane(env.dbPath, "check '" + target + ".partial'");
    EXPECT_EQ(cut.status, 1) << cut.out;
    EXPECT_NE(cut.out.find("verdict: not usable: check: incomplete"), std::string::npos) << cut.out;

    // The service never noticed; its file is sound.
    EXPECT_TRUE(waitForStatus(env.port, "/api/stats?days=0", 200, 60s));
    const CommandRun live = runVorlane(env.dbPath, "check '" + env.dbPath + "'");
    EXPECT_EQ(live.status, 0) << live.out;
    EXPECT_NE(live.out.find("integrity: ok\n"), std::string::npos) << live.out;

    // The next backup replaces what was left with a whole copy.
    const CommandRun again = runVorlane(env.dbPath, "backup '" + target + "'");
    EXPECT_EQ(again.status, 0);
    EXPECT_FALSE(fs::exists(target + ".partial"));
    EXPECT_FALSE(fs::exists(target + ".partial-journal"));
    const CommandRun whole = runVorlane(env.dbPath, "check '" + target + "'");
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_NE(whole.out.find("newest generation: " + generation + "\n"), std::string::npos) << whole.out;
    EXPECT_NE(whole.out.find("verdict: usable\n"), std::string::npos) << whole.out;
}

}  // namespace
