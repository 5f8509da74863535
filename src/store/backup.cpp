#include "store/backup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Each after a busy time-out of its own: a minute of a file held locked.
constexpr int kBusyRetries = 12;
// The copy's own page cache: its memory stays small whatever the file's size.
constexpr const char* kTargetCache = "PRAGMA cache_size = -4096";

struct Closer {
    void operator()(sqlite3* c) const { (void)sqlite3_close_v2(c); }
};
using Conn = std::unique_ptr<sqlite3, Closer>;

Result<Conn> open(const std::string& path, int flags) {
    sqlite3* c = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &c, flags | SQLITE_OPEN_URI, nullptr);
    Conn conn(c);
    if (rc != SQLITE_OK) return Error{c ? sqlite3_errmsg(c) : sqlite3_errstr(rc)};
    if (sqlite3_extended_result_codes(c, 1) != SQLITE_OK || sqlite3_busy_timeout(c, kBusyTimeoutMs) != SQLITE_OK)
        return Error{sqlite3_errmsg(c)};
    return conn;
}

// "ACTION PATH: reason" from errno.
Error errnoError(std::string_view action, const std::string& path) {
    std::string m(action);
    m.append(" ").append(path).append(": ").append(std::strerror(errno));
    return Error{std::move(m)};
}

// What a crash in an earlier attempt left: the copy and its journal.
Status removeLeftovers(const std::string& partial) {
    for (const std::string& p : {partial, partial + "-journal"})
        if (std::remove(p.c_str()) != 0 && errno != ENOENT) return errnoError("remove", p);
    return {};
}

// The rename is only durable once the directory itself is on disk.
Status syncDirectoryOf(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string dir = parent.empty() ? std::string(1, '.') : parent.string();
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoError("open", dir);
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) return errnoError("sync", dir);
    return {};
}

Status copyPages(sqlite3* from, sqlite3* to, const BackupPacing& pacing) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) return sqliteError(to);
    int rc = SQLITE_OK;
    for (int busy = 0;;) {
        rc = sqlite3_backup_step(b, pacing.pagesPerStep);
        if (rc == SQLITE_DONE) break;
        // Busy or locked: the service is writing; the same step is tried
        // again once it is done, for a while.
        const int primary = rc & 0xff;
        const bool waits = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
        if (rc != SQLITE_OK && !(waits && ++busy <= kBusyRetries)) break;
        if (!waits) busy = 0;
        if (pacing.afterStep) {
            const int total = sqlite3_backup_pagecount(b);
            pacing.afterStep(total - sqlite3_backup_remaining(b), total);
        }
        if (waits)
            sqlite3_sleep(10);
        else if (pacing.betweenSteps.count() > 0)
            sqlite3_sleep(static_cast<int>(pacing.betweenSteps.count()));
    }
    // Finishing reports the step's error again, or its own.
    const int finished = sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) return Error{sqlite3_errstr(rc)};
    if (finished != SQLITE_OK) return sqliteError(to);
    return {};
}

}  // namespace

Status backupDatabase(const std::string& source, const std::string& target, const BackupPacing& pacing) {
    const std::string partial = target + ".partial";
    if (Status st = removeLeftovers(partial); !st) return wrapError("backup", st.error());
    auto from = open(source, SQLITE_OPEN_READONLY);
    if (!from) return wrapError("backup: open " + source, from.error());
    // The rename would put the copy in place of the database itself.
    std::error_code ec;
    const char* real = sqlite3_db_filename(from->get(), "main");
    if (real && std::filesystem::equivalent(real, target, ec))
        return Error{"backup: " + target + " is the database itself"};
    {
        auto to = open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!to) return wrapError("backup: create " + partial, to.error());
        if (Status st = execSql(to->get(), kTargetCache); !st) return wrapError("backup", st.error());
        if (Status st = copyPages(from->get(), to->get(), pacing); !st) {
            to->reset();
            (void)removeLeftovers(partial);
            return wrapError("backup: copy", st.error());
        }
        // The copy committed with a full sync (SQLite's default): its bytes
        // are on disk before it takes the target's name.
    }
    if (std::rename(partial.c_str(), target.c_str()) != 0) return wrapError("backup", errnoError("rename", partial));
    if (Status st = syncDirectoryOf(target); !st) return wrapError("backup", st.error());
    return {};
}

}  // namespace vorlane
