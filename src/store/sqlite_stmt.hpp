#pragma once
// Small helpers over the SQLite C API: a statement that is finalized on
// every path, and column readers that refuse values a writer never stores.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vorlane {

class Stmt {
public:
    Stmt() = default;
    explicit Stmt(sqlite3_stmt* s) : s_(s) {}
    Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Stmt& operator=(Stmt&& o) noexcept {
        if (this != &o) {
            sqlite3_finalize(s_);
            s_ = o.s_;
            o.s_ = nullptr;
        }
        return *this;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { sqlite3_finalize(s_); }

    sqlite3_stmt* get() const { return s_; }
    // Ready for the next use: bindings cleared as well.
    // sqlite3_reset repeats the last step's error, which was already
    // reported there; neither call can fail otherwise.
    void rewind() {
        (void)sqlite3_reset(s_);
        (void)sqlite3_clear_bindings(s_);
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

// SQLite's message for the connection's last error.
Error sqliteError(sqlite3* conn);

Result<Stmt> prepare(sqlite3* conn, std::string_view sql);
// Prepares and steps one statement that returns no rows we need.
Status execSql(sqlite3* conn, std::string_view sql);
// Steps once: true for a row, false when done, or the connection's error.
Result<bool> stepRow(sqlite3_stmt* s);

// Text is copied by SQLite, so the argument may go away right after.
// Binders fail only for an index the statement does not have, or no memory.
Status bindText(sqlite3_stmt* s, int index, std::string_view text);
Status bindDouble(sqlite3_stmt* s, int index, double value);
Status bindInt64(sqlite3_stmt* s, int index, std::int64_t value);

// Readers for one column of the current row. NULL (and, for numbers, text
// or blob) is an error naming the column.
Status columnText(sqlite3_stmt* s, int col, std::string& out);
Status columnDouble(sqlite3_stmt* s, int col, double& out);
Status columnInt64(sqlite3_stmt* s, int col, std::int64_t& out);

// A transaction on one connection that is rolled back unless committed.
class TxnGuard {
public:
    explicit TxnGuard(sqlite3* conn) : conn_(conn) {}
    TxnGuard(const TxnGuard&) = delete;
    TxnGuard& operator=(const TxnGuard&) = delete;
    ~TxnGuard();
    Status commit();
    void rollback();

private:
    sqlite3* conn_;
    bool open_ = true;
};

}  // namespace vorlane
