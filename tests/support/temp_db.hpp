#pragma once
// The one temporary-database fixture: a database file with the schema in a
// fresh directory, and a plain second connection for arranging rows and
// reading them back behind the store's back.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/timefmt.hpp"
#include "store/db.hpp"
#include "support/store_reads.hpp"
#include "support/temp_dir.hpp"

namespace vorlane {

// A second connection of its own, as another process would have.
class RawConn {
public:
    explicit RawConn(const std::string& path) {
        if (sqlite3_open(path.c_str(), &c_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(c_);
    }
    ~RawConn() { sqlite3_close(c_); }
    sqlite3* get() const { return c_; }

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(c_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (err ? err : "?");
            sqlite3_free(err);
        }
    }
    // First column of the first row as text ("" when no row, "NULL" for NULL).
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(c_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c_);
            return out;
        }
        if (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            out = t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        sqlite3_finalize(s);
        return out;
    }
    long long count(const std::string& table) { return std::stoll(scalar("SELECT COUNT(*) FROM " + table)); }

private:
    sqlite3* c_ = nullptr;
};

inline std::shared_ptr<Db> mustInit(const std::string& path) {
    auto db = initDB(path);
    if (!db) {
        ADD_FAILURE() << db.error().message;
        return nullptr;
    }
    return *db;
}

// A fresh database with the schema, and a plain connection beside it.
class TestDb {
public:
    TestDb() : db_(mustInit(dir_.file("test.db"))), side_(dir_.file("test.db")) {
        if (!db_) throw std::runtime_error("TestDb: no database");
    }
    Db& db() { return *db_; }
    const std::shared_ptr<Db>& shared() const { return db_; }
    std::string path() const { return dir_.file("test.db"); }
    RawConn& side() { return side_; }
    void exec(const std::string& sql) { side_.exec(sql); }

private:
    TempDir dir_;
    std::shared_ptr<Db> db_;
    RawConn side_;
};

// "now minus the span" as stored UTC text, to the second.
inline std::string agoUtc(std::chrono::seconds span) { return nowUtcMinus(span); }

// The same moment written in a zone hours east (+) or west (-) of UTC.
inline std::string agoInZone(std::chrono::seconds span, int hours) {
    std::string local = nowUtcMinus(span - std::chrono::hours(hours)).substr(0, 19);
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:00", hours < 0 ? '-' : '+', hours < 0 ? -hours : hours);
    return local + zone;
}

// SQL text literal with quotes doubled.
inline std::string sqlText(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out + "'";
}

}  // namespace vorlane
