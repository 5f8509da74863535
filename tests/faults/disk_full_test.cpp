// The disk fills up under the recording, in-process, one poll at a time:
// through a file-size limit (a write past it fails with EFBIG) or a small
// file system that is full (ENOSPC). The recording logs SQLite's error under
// its step and rolls the generation back whole; every answer goes on from
// what the file holds, the file stays sound, and once there is room again
// the next poll records.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/poll.hpp"
#include "app/routes.hpp"
#include "store/db.hpp"
#include "support/ask_route.hpp"
#include "support/feed_doc.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/service_env.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

namespace fs = std::filesystem;

// Stops the database file from growing, and lets it grow again.
class DiskLimit {
public:
    virtual ~DiskLimit() = default;
    virtual void fill() = 0;
    virtual void free() = 0;
};

// A soft file-size limit: at the file's present size (the journal fits, the
// commit cannot grow the file), or below one page of journal. SIGXFSZ is
// ignored, as the service ignores it, so the write fails instead.
class FileSizeLimit : public DiskLimit {
public:
    FileSizeLimit(std::string dbPath, bool belowJournal) : dbPath_(std::move(dbPath)), belowJournal_(belowJournal) {
        getrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() override { free(); }
    void fill() override {
        rlimit lim = before_;
        lim.rlim_cur = belowJournal_ ? 1024 : fs::file_size(dbPath_);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    void free() override { setrlimit(RLIMIT_FSIZE, &before_); }

private:
    std::string dbPath_;
    bool belowJournal_;
    rlimit before_{};
};

// A 4 MiB tmpfs filled by a file of its own; needs the right to mount.
class FullFileSystem : public DiskLimit {
public:
    explicit FullFileSystem(std::string dir) : dir_(std::move(dir)) {
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    ~FullFileSystem() override {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    void fill() override {
        std::ofstream out(dir_ + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    void free() override { fs::remove(dir_ + "/filler"); }

private:
    std::string dir_;
    bool mounted_ = false;
};

std::vector<std::string> lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
    return out;
}

struct Counts {
    long long snapshots, regions, prices;
    bool operator==(const Counts&) const = default;
};

class DiskFull : public testing::Test {
protected:
    void start(const std::string& path) {
        auto made = makeServices(mustInit(path));
        ASSERT_TRUE(made) << made.error().message;
        services = std::move(made).value();
        router = buildRoutes(*services);
    }

    // One poll of a generation; the log lines after "Parsed ...".
    std::vector<std::string> poll(const std::string& generatedAt, double shift) {
        feed.setReply(FeedReply::ok(gzipString(feedDocument(generatedAt, manyStations(600, shift)))));
        testing::internal::CaptureStderr();
        pollOnce(*services, feed.url());
        auto logged = lines(testing::internal::GetCapturedStderr());
        EXPECT_GE(logged.size(), 2u);
        if (logged.size() >= 2) {
            EXPECT_EQ(logged[1].rfind("Parsed ", 0), 0u) << logged[1];
        }
        return logged.size() > 2 ? std::vector<std::string>(logged.begin() + 2, logged.end())
                                 : std::vector<std::string>{};
    }

    Counts counts(const std::string& path) {
        RawConn raw(path);
        return {raw.count("snapshots"), raw.count("region_snapshots"), raw.count("station_prices")};
    }

    std::string history() { return std::string(askRoute(router, "/api/stats", "days=0").bodyView()); }

    // Every route of the table; the live list is the newest generation,
    // recorded or not.
    void expectEveryRouteAnswers(const std::string& generation) {
        const std::pair<const char*, const char*> routes[] = {
            {"/map", ""},
            {"/stats", ""},
            {"/stats/content", "days=0"},
            {"/stats/content", "region=Laval"},
            {"/api/stations", ""},
            {"/api/stats", "days=0"},
            {"/api/stats", ""},
            {"/api/regions", ""},
            {"/api/stats/region", "region=Laval&days=0"},
            {"/api/station-deltas", ""},
            {"/station", "address=1%20boulevard%20des%20%C3%89rables"},
            {"/api/station", "address=1%20boulevard%20des%20%C3%89rables"},
            {"/healthz", ""},
            {"/metrics", ""},
            {"/map.js", ""},
            {"/stats.js", ""},
            {"/station.js", ""},
        };
        for (const auto& [path, query] : routes) {
            Response r = askRoute(router, path, query);
            EXPECT_EQ(r.status, 200u) << path << "?" << query << ": " << r.bodyView();
        }
        EXPECT_NE(askRoute(router, "/api/stations").bodyView().find(generation), std::string::npos);
    }

    void expectSound(const std::string& path) {
        RawConn raw(path);
        EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
    }

    FeedServer feed;
    std::unique_ptr<Services> services;
    Router router;
};

}  // namespace

TEST_F(DiskFull, RecordingRollsBackAndResumesOnceThereIsRoom) {
    enum class Kind { FileSize, JournalSize, FileSystem };
    struct Case {
        const char* what;
        Kind kind;
        std::string line;  // the step that failed and SQLite's message
    } cases[] = {
        {"file-size limit at the file's size", Kind::FileSize, "db recording failed: commit: disk I/O error"},
        {"file-size limit below the journal", Kind::JournalSize,
         "db recording failed: fleet row not stored, transaction rolled back: disk I/O error"},
        {"full file system", Kind::FileSystem,
         "db recording failed: fleet row not stored, transaction rolled back: database or disk is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("history.db");
        std::unique_ptr<DiskLimit> limit;
        if (c.kind == Kind::FileSystem) {
            auto full = std::make_unique<FullFileSystem>(dir.file(""));
            if (!full->mounted()) {
                std::cout << "[ skipped  ] " << c.what << ": no right to mount a file system here\n";
                continue;
            }
            limit = std::move(full);
        }
        start(path);
        if (c.kind != Kind::FileSystem) limit = std::make_unique<FileSizeLimit>(path, c.kind == Kind::JournalSize);

        const std::string g1 = utcSecondsAgo(1200), g2 = utcSecondsAgo(900), g3 = utcSecondsAgo(600);
        EXPECT_EQ(poll(g1, 0), std::vector<std::string>{});
        const Counts one = counts(path);
        ASSERT_GT(one.prices, 500);
        const std::string historyBefore = history();

        limit->fill();
        // Twice: a failed recording must not leave the next one worse off.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            auto logged = poll(g2, 1);
            ASSERT_FALSE(logged.empty()) << "the recording did not fail";
            std::cout << "[ outcome  ] " << c.what << ": " << testing::PrintToString(logged) << "\n";
            EXPECT_EQ(logged, std::vector<std::string>{c.line}) << "one line per recording";
            EXPECT_EQ(services->poll.view().lastRecordError, c.line);
            EXPECT_EQ(counts(path), one) << "part of the generation was kept";
            expectSound(path);
            expectEveryRouteAnswers(g2);
        }
        EXPECT_EQ(history(), historyBefore);

        limit->free();
        // The feed still carries the generation that failed: it goes in now.
        EXPECT_EQ(poll(g2, 1), std::vector<std::string>{});
        EXPECT_EQ(services->poll.view().lastRecordOk, true);
        EXPECT_EQ(services->poll.view().lastRecordError, std::nullopt);
        const Counts two = counts(path);
        EXPECT_EQ(two.snapshots, one.snapshots + 1);
        EXPECT_EQ(two.regions, one.regions * 2);
        EXPECT_EQ(two.prices, one.prices * 2);
        EXPECT_EQ(poll(g3, 2), std::vector<std::string>{});
        EXPECT_EQ(counts(path).snapshots, one.snapshots + 2);
        expectSound(path);
        expectEveryRouteAnswers(g3);
        const std::string after = history();
        for (const std::string& g : {g1, g2, g3}) EXPECT_NE(after.find(g), std::string::npos) << g;
        services.reset();
    }
}
