#pragma once
// The price-history database: a pool of SQLite connections that grows on
// demand, so the poller and any number of request handlers run statements
// at once. Every connection: read-write, created when missing, URI names,
// serialized threading, extended result codes, busy time-out 5000 ms.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "common/result.hpp"

namespace vorlane {

class Db;

// A connection borrowed from the pool; handed back when destroyed.
class PooledConn {
public:
    PooledConn(Db* owner, sqlite3* conn) : owner_(owner), conn_(conn) {}
    PooledConn(PooledConn&& o) noexcept : owner_(o.owner_), conn_(o.conn_) { o.conn_ = nullptr; }
    PooledConn(const PooledConn&) = delete;
    PooledConn& operator=(const PooledConn&) = delete;
    ~PooledConn();
    sqlite3* get() const { return conn_; }

private:
    Db* owner_;
    sqlite3* conn_;
};

class Db {
public:
    explicit Db(std::string path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // An idle connection, or a newly opened one.
    Result<PooledConn> acquire();
    const std::string& path() const { return path_; }

private:
    friend class PooledConn;
    void release(sqlite3* conn);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
};

// Opens the handle and brings the file's schema up to date
// (store/schema.hpp); refuses a file from a newer version.
Result<std::shared_ptr<Db>> initDB(const std::string& path);

}  // namespace vorlane
