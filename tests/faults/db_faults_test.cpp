// The database under faults, on the real executable: locked by another
// connection, read-only, not a database at all, and the process killed
// while it records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "ingest/feed.hpp"
#include "support/data_block.hpp"
#include "support/feed_doc.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<FeedStation> twoStations() {
    FeedStation a;
    a.address = "12 rue Principale";
    a.region = "Laval";
    FeedStation b;
    b.name = "B";
    b.address = "1 boul. Laurier";
    b.region = "Capitale-Nationale";
    b.regular = "170.0";
    b.diesel = "180.5";
    return {a, b};
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Stops writes to a file or directory, and lifts that again when
// destroyed: chattr +i, which holds even for root; failing that, for a user
// other than root, taking away the write permission.
class WriteProtect {
public:
    explicit WriteProtect(std::string path) : path_(std::move(path)) {
        if (std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0) {
            how_ = How::Immutable;
        } else if (::geteuid() != 0 && ::stat(path_.c_str(), &before_) == 0 &&
                   ::chmod(path_.c_str(), before_.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            how_ = How::Mode;
        }
    }
    ~WriteProtect() {
        if (how_ == How::Immutable) (void)std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str());
        if (how_ == How::Mode) ::chmod(path_.c_str(), before_.st_mode);
    }
    bool ok() const { return how_ != How::None; }

private:
    enum class How { None, Immutable, Mode };
    std::string path_;
    How how_ = How::None;
    struct stat before_ {};
};

}  // namespace

// The API's 500 on a locked database is shown in-process (tests/api); here,
// the page that reads the same table: it waits out the busy time-out, logs
// "build deltas: ...", and is served with no price changes.
// The poll publishes the price changes with the live list: a locked
// database holds back neither the list nor the map page.
TEST(DbFaults, LockedDatabaseStillServesTheMapPage) {
    ServiceEnv env;
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), twoStations()))));
    ServiceProcess svc(env.vars());
    ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc.log();
    // The poll is over once it counts itself: recorded and published.
    bool polled = false;
    for (int i = 0; i < 250 && !polled; ++i) {
        auto m = httpRequest(env.port, "GET", "/metrics");
        polled = m && m->body.find("vorlane_polls_total{outcome=\"ok\"} 1") != std::string::npos;
        if (!polled) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(polled) << svc.log();
    RawConn side(env.dbPath);
    sqlite3_busy_timeout(side.get(), 5000);
    ASSERT_EQ(side.count("station_prices"), 2);

    side.exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    auto quick = httpRequest(env.port, "GET", "/api/stations");
    auto map = httpRequest(env.port, "GET", "/map");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    side.exec("ROLLBACK");

    ASSERT_TRUE(quick && map);
    EXPECT_EQ(quick->status, 200u);
    EXPECT_EQ(map->status, 200u);
    EXPECT_EQ(dataBlockText(map->body, "map-deltas"), "[]");
    EXPECT_NE(map->body.find("12 rue Principale"), std::string::npos);
    EXPECT_NE(map->body.find(">2 stations<"), std::string::npos);
    EXPECT_EQ(count(svc.log(), "build deltas: "), 0u) << svc.log();
}

// Tests run as root, where file modes do not stop writes; an immutable
// file or directory, or SQLite's read-only URI, does. The recording logs
// one line for all its failures, health turns degraded, and every page and
// answer is still served from what the file holds.
TEST(DbFaults, ReadOnlyDatabaseLogsOneLinePerRecordingAndKeepsServing) {
    enum class Kind { ImmutableFile, ImmutableDir, ReadOnlyUri };
    struct Case {
        const char* what;
        Kind kind;
        std::string error;  // SQLite's message for every failed write
    } cases[] = {
        {"immutable file", Kind::ImmutableFile, "attempt to write a readonly database"},
        {"immutable directory (no journal can be made)", Kind::ImmutableDir, "unable to open database file"},
        {"mode=ro URI", Kind::ReadOnlyUri, "attempt to write a readonly database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceEnv env;
        const std::string old = utcSecondsAgo(3600), older = utcSecondsAgo(72 * 3600);
        {
            auto db = mustInit(env.dbPath);
            RawConn raw(env.dbPath);
            raw.exec("INSERT INTO snapshots VALUES (" + sqlText(old) + ", " + sqlText(old) +
                     ", 150, 150, 150, 0, 0, 1)");
            raw.exec("INSERT INTO region_snapshots VALUES (" + sqlText(old) + ", 'Laval', 150, 150, 150, 0, 0, 1)");
            raw.exec("INSERT INTO station_prices VALUES ('12 rue Principale', " + sqlText(old) + ", 150, 0, 0)");
            // Due for the prune, so the prune has something to write.
            raw.exec("INSERT INTO station_prices VALUES ('12 rue Principale', " + sqlText(older) + ", 149, 0, 0)");
            raw.exec(
                "INSERT INTO station_daily (address, day, last_generated_at) VALUES ('12 rue Principale', "
                "'2000-01-01', '2000-01-01T12:00:00Z')");
        }
        auto vars = env.vars();
        std::optional<WriteProtect> lock;
        if (c.kind == Kind::ImmutableFile) lock.emplace(env.dbPath);
        if (c.kind == Kind::ImmutableDir) lock.emplace(env.dir);
        if (c.kind == Kind::ReadOnlyUri) vars["VORLANE_DB"] = "file:" + env.dbPath + "?mode=ro";
        if (lock && !lock->ok()) {
            std::cout << "[ skipped  ] " << c.what << ": neither chattr +i nor a file mode stops writes here\n";
            continue;
        }

        env.feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), twoStations()))));
        ServiceProcess svc(vars);
        ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc.log();
        ASSERT_TRUE(svc.waitForLog("db recording failed: ", 10s)) << svc.log();
        std::string log = svc.log();
        // One line for the whole recording, after the three lines of a good
        // start and poll and the one line saying a key that cannot be kept
        // leaves the alerts off: every kind of row and the prune, the cause once.
        EXPECT_EQ(count(log, "alerts unavailable: "), 1u) << log;
        EXPECT_EQ(count(log,
                        "db recording failed: 1 fleet row, 2 region rows, 2 station rows not stored; "
                        "old rows not pruned: " +
                            c.error + "\n"),
                  1u)
            << log;
        EXPECT_EQ(count(log, "\n"), 5u) << log;
        // The live list is served, and health says what is wrong.
        auto health = waitForBody(env.port, "/healthz", "\"status\":\"degraded\"");
        ASSERT_TRUE(health) << svc.log();
        EXPECT_EQ(health->status, 200u);
        EXPECT_NE(health->body.find("\"lastRecordOk\":false,\"lastRecordError\":\"db recording failed: "),
                  std::string::npos)
            << health->body;

        for (const char* target : {"/map", "/stats", "/stats/content?days=0", "/api/regions", "/api/station-deltas"}) {
            auto r = httpRequest(env.port, "GET", target);
            ASSERT_TRUE(r) << target;
            EXPECT_EQ(r->status, 200u) << target << ": " << r->body;
        }
        auto stats = httpRequest(env.port, "GET", "/api/stats?days=0");
        ASSERT_TRUE(stats);
        EXPECT_NE(stats->body.find("\"generatedAt\":\"" + old + "\""), std::string::npos) << stats->body;
        EXPECT_EQ(count(stats->body, "generatedAt"), 1u) << stats->body;
        EXPECT_EQ(svc.waitExit(0ms), -1) << "the process ended";
        lock.reset();
        RawConn raw(env.dbPath);
        EXPECT_EQ(raw.count("snapshots"), 1);
        EXPECT_EQ(raw.count("station_prices"), 2);
    }
}

// Under a file-size limit that the database reaches, the write fails and
// the recording says so; the process lives on (the limit's signal does not
// end it) and serves everything from what the file holds. Recovery once
// the limit is lifted is shown in-process (disk_full_test).
TEST(DbFaults, FileSizeLimitCostsTheRecordingNotTheProcess) {
    ServiceEnv env;
    mustInit(env.dbPath);  // the schema, so the limit falls on the recording
    const std::string wrapper = env.dir + "/limited.sh";
    {
        std::ofstream w(wrapper);
        w << "#!/bin/sh\nexec prlimit --fsize=" << fs::file_size(env.dbPath) << ": '" << VORLANE_BINARY << "'\n";
    }
    fs::permissions(wrapper, fs::perms::owner_all);
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), manyStations(600)))));
    ServiceProcess svc(env.vars(), wrapper);
    ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc.log();
    ASSERT_TRUE(svc.waitForLog("db recording failed: ", 10s)) << svc.log();
    EXPECT_EQ(svc.waitExit(200ms), -1) << "the process ended: " << svc.log();
    // One line: the row or the commit that met the limit.
    EXPECT_EQ(count(svc.log(), "disk I/O error\n"), 1u) << svc.log();
    EXPECT_LE(count(svc.log(), "\n"), 4u) << svc.log();
    for (const char* target : {"/map", "/stats", "/stats/content?days=0", "/api/stats?days=0", "/api/regions",
                               "/api/stats/region?region=Laval", "/api/station-deltas"}) {
        auto r = httpRequest(env.port, "GET", target);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 200u) << target << ": " << r->body;
    }
    RawConn raw(env.dbPath);
    EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(raw.count("snapshots"), 0);
    EXPECT_EQ(raw.count("station_prices"), 0);
}

// A file that is not a database: start-up ends at the first statement.
TEST(DbFaults, FileThatIsNotADatabaseEndsStartUp) {
    ServiceEnv env;
    std::string realDb = env.dir + "/real.db";
    {
        auto db = mustInit(realDb);
        RawConn raw(realDb);
        raw.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO station_prices SELECT 'address ' || i, 't', 1, 2, 3 FROM n");
    }
    std::string head;
    {
        std::ifstream in(realDb, std::ios::binary);
        head.assign(100, '\0');
        in.read(head.data(), 100);
    }
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(env.dir + "/" + name, std::ios::binary) << bytes;
        return env.dir + "/" + name;
    };
    fs::create_directory(env.dir + "/a-directory");
    struct Case {
        const char* what;
        std::string path;
        std::string logged;
    } cases[] = {
        {"text", write("text.db", std::string(4096, 'x')), "db init: create table: file is not a database"},
        {"gzip feed", write("feed.db", gzipString(feedDocument("t", twoStations()))),
         "db init: create table: file is not a database"},
        {"a directory", env.dir + "/a-directory", "db init: create table: "},
        {"database header alone", write("head.db", head), "db init: create table: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto vars = env.vars();
        vars["VORLANE_DB"] = c.path;
        ServiceProcess svc(vars);
        EXPECT_EQ(svc.waitExit(10s), 1);
        std::string log = svc.log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("Listening"), std::string::npos) << log;
        std::cout << "[ outcome  ] " << c.what << ": " << log.substr(20, log.find('\n') - 20) << "\n";
    }
}
