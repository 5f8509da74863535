#include "store/alert_schema.hpp"

#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

// phase: 0 nothing seen yet, 1 above the limit, 2 at or under it.
// pending_payload: a message decided and not yet handed to the sender.
// last_sent_at: the last hand-over, or NULL; alerts idle for a year go.
constexpr const char* kAlertSchema[] = {
    "CREATE TABLE IF NOT EXISTS push_key ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), "
    "private_key TEXT NOT NULL, "
    "public_key TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS push_subscriptions ("
    "id INTEGER PRIMARY KEY, "
    "token_hash TEXT NOT NULL UNIQUE, "
    "endpoint TEXT NOT NULL, "
    "p256dh TEXT NOT NULL, "
    "auth TEXT NOT NULL, "
    "created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS idx_push_subscriptions_endpoint ON push_subscriptions (endpoint)",
    "CREATE TABLE IF NOT EXISTS push_alerts ("
    "id TEXT PRIMARY KEY, "
    "subscription_id INTEGER NOT NULL, "
    "address TEXT NOT NULL, "
    "fuel TEXT NOT NULL, "
    "below REAL NOT NULL, "
    "created_at TEXT NOT NULL, "
    "phase INTEGER NOT NULL DEFAULT 0, "
    "last_sent_at TEXT, "
    "pending_payload TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_push_alerts_subscription ON push_alerts (subscription_id)",
    "CREATE INDEX IF NOT EXISTS idx_push_alerts_pending ON push_alerts (subscription_id) "
    "WHERE pending_payload IS NOT NULL",
};

}  // namespace

Status createAlertTables(sqlite3* conn) {
    for (const char* sql : kAlertSchema)
        if (Status st = execSql(conn, sql); !st) return wrapError("create alert tables", st.error());
    return {};
}

}  // namespace vorlane
