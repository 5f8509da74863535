#include "store/db.hpp"

#include <mutex>
#include <vector>

#include "store/schema.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

struct Db::Impl {
    std::mutex mu;
    std::vector<sqlite3*> idle;
};

PooledConn::~PooledConn() {
    if (conn_) owner_->release(conn_);
}

namespace {
constexpr std::size_t kMaxIdle = 8;
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

Db::Db(std::string path) : impl_(std::make_unique<Impl>()), path_(std::move(path)) {}

// sqlite3_close_v2 always succeeds: a connection with statements still
// open is closed once the last one is finalized.
Db::~Db() {
    for (sqlite3* c : impl_->idle) (void)sqlite3_close_v2(c);
}

Result<PooledConn> Db::acquire() {
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->idle.empty()) {
            sqlite3* c = impl_->idle.back();
            impl_->idle.pop_back();
            return PooledConn(this, c);
        }
    }
    sqlite3* c = nullptr;
    int rc =
        sqlite3_open_v2(path_.c_str(), &c,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error err{c ? sqlite3_errmsg(c) : sqlite3_errstr(rc)};
        (void)sqlite3_close_v2(c);
        return err;
    }
    // Neither fails on a connection that just opened; should one, the
    // connection is not the one every statement here expects.
    if (sqlite3_extended_result_codes(c, 1) != SQLITE_OK || sqlite3_busy_timeout(c, kBusyTimeoutMs) != SQLITE_OK) {
        Error err{sqlite3_errmsg(c)};
        (void)sqlite3_close_v2(c);
        return err;
    }
    return PooledConn(this, c);
}

void Db::release(sqlite3* conn) {
    // A connection goes back clean: nobody inherits a transaction left open.
    // One that cannot be rolled back is not handed out again.
    if (!sqlite3_get_autocommit(conn) && (!execSql(conn, "ROLLBACK") || !sqlite3_get_autocommit(conn))) {
        (void)sqlite3_close_v2(conn);
        return;
    }
    // Its page cache goes back to the system: the file's pages stay in the
    // OS cache anyway, and a burst of requests must not leave every pooled
    // connection holding megabytes. Failing only costs memory.
    sqlite3_db_release_memory(conn);
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->idle.size() < kMaxIdle) {
            impl_->idle.push_back(conn);
            return;
        }
    }
    // Busy times open more; quiet times keep only a few.
    (void)sqlite3_close_v2(conn);
}

Result<std::shared_ptr<Db>> initDB(const std::string& path) {
    auto db = std::make_shared<Db>(path);
    auto conn = db->acquire();
    if (!conn) return wrapError("create table", conn.error());
    if (Status st = applySchemaSteps(conn->get()); !st) return st.error();
    return db;
}

}  // namespace vorlane
