/*
 * Wraps SQLite's C calls so that failures come back as values carrying the connection's message,
 * and a transaction left without a commit is undone. The usual path is prepare, bind, step, then
 * read columns; parameters count from 1 and columns from 0. The message is taken right after the
 * failing call, because a later call on the same connection may replace it. Column readers look at
 * the stored type first and leave the output untouched when they refuse it.
 */
#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

const char* typeName(int type) {
    switch (type) {
        case SQLITE_NULL: return "NULL";
        case SQLITE_TEXT: return "text";
        case SQLITE_BLOB: return "a blob";
        case SQLITE_FLOAT: return "a real";
        default: return "an integer";
    }
}

// A NULL in a price column reads, for example: "reading column 2 (regular): converting NULL to a
// number is unsupported".
Error columnError(sqlite3_stmt* s, int col, int type, const char* want) {
    const char* name = sqlite3_column_name(s, col);
    std::string m = "reading column ";
    m.append(std::to_string(col)).append(" (").append(name ? name : "?").append("): converting ");
    m.append(typeName(type)).append(" to ").append(want).append(" is unsupported");
    return Error{std::move(m)};
}

}  // namespace

Error sqliteError(sqlite3* conn) { return Error{sqlite3_errmsg(conn)}; }

Result<Stmt> prepare(sqlite3* conn, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so the text needs no terminator. Only its first statement is compiled;
    // whatever follows is ignored.
    int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Stmt stmt(raw);
    if (rc != SQLITE_OK) return sqliteError(conn);
    return stmt;
}

Status execSql(sqlite3* conn, std::string_view sql) {
    auto stmt = prepare(conn, sql);
    if (!stmt) return stmt.error();
    int rc;
    // Rows are thrown away, but stepping goes on until the statement is done, since stopping at a
    // row would leave it unfinished.
    while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return sqliteError(conn);
    return {};
}

Result<bool> stepRow(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqliteError(sqlite3_db_handle(s));
}

namespace {
Status bound(sqlite3_stmt* s, int rc) {
    if (rc == SQLITE_OK) return {};
    return sqliteError(sqlite3_db_handle(s));
}
}  // namespace

Status bindText(sqlite3_stmt* s, int index, std::string_view text) {
    // A null pointer would bind NULL, not empty text.
    const char* p = text.data() ? text.data() : "";
    return bound(s, sqlite3_bind_text64(s, index, p, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status bindDouble(sqlite3_stmt* s, int index, double value) { return bound(s, sqlite3_bind_double(s, index, value)); }

Status bindInt64(sqlite3_stmt* s, int index, std::int64_t value) {
    return bound(s, sqlite3_bind_int64(s, index, value));
}

Status columnText(sqlite3_stmt* s, int col, std::string& out) {
    int type = sqlite3_column_type(s, col);
    if (type == SQLITE_NULL) return columnError(s, col, type, "text");
    // Text first, then its length: fetching the text may convert the value, and the byte count
    // must be that of the converted form.
    const unsigned char* p = sqlite3_column_text(s, col);
    int n = sqlite3_column_bytes(s, col);
    out.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    return {};
}

Status columnDouble(sqlite3_stmt* s, int col, double& out) {
    int type = sqlite3_column_type(s, col);
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return columnError(s, col, type, "a number");
    out = sqlite3_column_double(s, col);
    return {};
}

Status columnInt64(sqlite3_stmt* s, int col, std::int64_t& out) {
    int type = sqlite3_column_type(s, col);
    // Stricter than columnDouble, which takes both kinds of number: a stored 2.0 is refused here
    // instead of being cut to 2.
    if (type != SQLITE_INTEGER) return columnError(s, col, type, "an integer");
    out = sqlite3_column_int64(s, col);
    return {};
}

TxnGuard::~TxnGuard() { rollback(); }

Status TxnGuard::commit() {
    Status st = execSql(conn_, "COMMIT");
    // A failed COMMIT can leave the transaction open, so the flag stays set and the destructor
    // still rolls back.
    if (st) open_ = false;
    return st;
}

void TxnGuard::rollback() {
    if (!open_) return;
    open_ = false;
    // Some errors end the transaction on their own; then there is nothing to
    // undo. A ROLLBACK that fails leaves the transaction open, which the
    // pool sees when the connection comes back, and drops the connection.
    if (!sqlite3_get_autocommit(conn_)) (void)execSql(conn_, "ROLLBACK");
}

}  // namespace vorlane
