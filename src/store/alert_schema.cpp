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

// Each message's state, kept so that a crash neither sends one twice nor
// forgets one: send_state 0 queued, 1 being sent (it may have arrived);
// attempts and next_try_at (Unix ms) for tries again; retry_until ends
// them; message_seq tells a newer message of the alert from the one a
// sender holds.
constexpr const char* kMessageStates[] = {
    "ALTER TABLE push_alerts ADD COLUMN send_state INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE push_alerts ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE push_alerts ADD COLUMN next_try_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE push_alerts ADD COLUMN retry_until INTEGER",
    "ALTER TABLE push_alerts ADD COLUMN message_seq INTEGER NOT NULL DEFAULT 0",
    "DROP INDEX IF EXISTS idx_push_alerts_pending",
    "CREATE INDEX IF NOT EXISTS idx_push_alerts_due ON push_alerts (next_try_at) WHERE pending_payload IS NOT NULL",
};

}  // namespace

Status addMessageStates(sqlite3* conn) {
    for (const char* sql : kMessageStates)
        if (Status st = execSql(conn, sql); !st) return wrapError("add message states", st.error());
    return {};
}

Status createAlertTables(sqlite3* conn) {
    for (const char* sql : kAlertSchema)
        if (Status st = execSql(conn, sql); !st) return wrapError("create alert tables", st.error());
    return {};
}

}  // namespace vorlane
