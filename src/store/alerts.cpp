/*
 * Keeps price alerts, their push subscriptions, the message queue and the push key in SQLite. A
 * message starts when saveAlertChanges stores a payload and raises message_seq; readDueMessages
 * lists it, markSending claims it, and recordMessageEnds clears it or queues it again. The last
 * two name both rowid and sequence number, so they leave a newer message of the same alert alone.
 * Writes that take several statements run in a transaction from beginWrite, and a return before
 * commit undoes them.
 */
#include "store/alerts.hpp"

#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

// One statement prepared with its text parameters bound in order.
Result<Stmt> prepareWithTexts(sqlite3* c, const char* sql, const std::vector<std::string>& texts) {
    auto s = prepare(c, sql);
    if (!s) return s;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (Status st = bindText(s->get(), static_cast<int>(i + 1), texts[i]); !st) return st.error();
    return s;
}

// Gives 0 when no row comes back. createAlert and listAlerts take a subscription id of 0 as "not
// found", which works because SQLite numbers these ids from 1 up.
Result<std::int64_t> scalarInt(sqlite3* c, const char* sql, const std::vector<std::string>& texts = {}) {
    auto s = prepareWithTexts(c, sql, texts);
    if (!s) return s.error();
    auto row = stepRow(s->get());
    if (!row) return row.error();
    std::int64_t v = 0;
    if (*row)
        if (Status st = columnInt64(s->get(), 0, v); !st) return st.error();
    return v;
}

// Runs one statement with text parameters; the rows it changed.
Result<int> run(sqlite3* c, const char* sql, const std::vector<std::string>& texts) {
    auto s = prepareWithTexts(c, sql, texts);
    if (!s) return s.error();
    auto row = stepRow(s->get());
    if (!row) return row.error();
    return sqlite3_changes(c);
}

Fuel fuelOf(const std::string& key) { return parseFuel(key).value_or(Fuel::regular); }

// Run after alerts are deleted, in the same transaction, so that no subscription is left without
// an alert. It looks at every subscription, not just the one whose alert went.
constexpr const char* kDropEmptySubscriptions =
    "DELETE FROM push_subscriptions WHERE NOT EXISTS "
    "(SELECT 1 FROM push_alerts WHERE subscription_id = push_subscriptions.id)";

// A write transaction on a pooled connection, rolled back unless committed.
struct Write {
    // Must stay above txn: members are destroyed in reverse order, so the guard ends the
    // transaction while the connection is still held.
    PooledConn conn;
    TxnGuard txn;
    explicit Write(PooledConn c) : conn(std::move(c)), txn(conn.get()) {}
    sqlite3* get() const { return conn.get(); }
};

Result<std::unique_ptr<Write>> beginWrite(Db& db) {
    auto conn = db.acquire();
    if (!conn) return conn.error();
    // IMMEDIATE takes the write lock now, not at the first write, so no other writer can change
    // what the caller reads, such as createAlert's counts, before it commits. If this fails, no
    // transaction is open and no guard is made.
    if (Status st = execSql(conn->get(), "BEGIN IMMEDIATE"); !st) return st.error();
    return std::make_unique<Write>(std::move(conn).value());
}

}  // namespace

// Checks the limits, finds or makes the subscription, then adds the alert, all in one transaction.
// A subscription inserted on the way therefore does not outlive a failed alert.
Result<CreateOutcome> createAlert(Db& db, const NewAlert& a, const AlertLimits& limits) {
    auto w = beginWrite(db);
    if (!w) return wrapError("create alert", w.error());
    sqlite3* c = (*w)->get();
    auto total = scalarInt(c, "SELECT COUNT(*) FROM push_alerts");
    if (!total) return wrapError("create alert", total.error());
    if (*total >= limits.total) return CreateOutcome::serviceFull;
    // Counted over every subscription with this endpoint, not per token. With perSubscription at
    // 5, an endpoint with 3 alerts under one token and 2 under another is full.
    auto onEndpoint = scalarInt(c,
                                "SELECT COUNT(*) FROM push_alerts a JOIN push_subscriptions s "
                                "ON a.subscription_id = s.id WHERE s.endpoint = ?",
                                {a.endpoint});
    if (!onEndpoint) return wrapError("create alert", onEndpoint.error());
    if (*onEndpoint >= limits.perSubscription) return CreateOutcome::subscriptionFull;

    std::int64_t subscription = 0;
    // The given token is reused only if the endpoint and both keys match as well. Otherwise the id
    // stays 0 and a new subscription is made under a.tokenHash, without an error.
    if (a.givenTokenHash) {
        auto found = scalarInt(c,
                               "SELECT id FROM push_subscriptions WHERE token_hash = ? AND endpoint = ? "
                               "AND p256dh = ? AND auth = ?",
                               {*a.givenTokenHash, a.endpoint, a.p256dh, a.auth});
        if (!found) return wrapError("create alert", found.error());
        subscription = *found;
    }
    const bool reuse = subscription != 0;
    if (!reuse) {
        auto made = run(c,
                        "INSERT INTO push_subscriptions (token_hash, endpoint, p256dh, auth, created_at) "
                        "VALUES (?, ?, ?, ?, ?)",
                        {a.tokenHash, a.endpoint, a.p256dh, a.auth, a.createdAt});
        if (!made) return wrapError("create alert", made.error());
        // The id column is the table's rowid, so this is the new subscription's id. Read it before
        // the alert is inserted, which replaces the value with the alert's own rowid.
        subscription = sqlite3_last_insert_rowid(c);
    }
    auto s = prepare(c,
                     "INSERT INTO push_alerts (id, subscription_id, address, fuel, below, created_at) "
                     "VALUES (?, ?, ?, ?, ?, ?)");
    if (!s) return wrapError("create alert", s.error());
    Status st = bindText(s->get(), 1, a.id);
    if (st) st = bindInt64(s->get(), 2, subscription);
    if (st) st = bindText(s->get(), 3, a.address);
    if (st) st = bindText(s->get(), 4, fuelKey(a.fuel));
    if (st) st = bindDouble(s->get(), 5, a.below);
    if (st) st = bindText(s->get(), 6, a.createdAt);
    if (!st) return wrapError("create alert", st.error());
    if (auto row = stepRow(s->get()); !row) return wrapError("create alert", row.error());
    if (Status done = (*w)->txn.commit(); !done) return wrapError("create alert", done.error());
    return reuse ? CreateOutcome::addedToGiven : CreateOutcome::created;
}

// An empty optional means that no subscription has this token; an empty vector, that the
// subscription was found but no alerts were.
Result<std::optional<std::vector<StoredAlert>>> listAlerts(Db& db, const std::string& tokenHash) {
    auto conn = db.acquire();
    if (!conn) return wrapError("list alerts", conn.error());
    auto sub = scalarInt(conn->get(), "SELECT id FROM push_subscriptions WHERE token_hash = ?", {tokenHash});
    if (!sub) return wrapError("list alerts", sub.error());
    if (*sub == 0) return std::optional<std::vector<StoredAlert>>();
    auto s = prepare(conn->get(),
                     "SELECT id, address, fuel, below, created_at FROM push_alerts WHERE subscription_id = ? "
                     "ORDER BY rowid");
    if (!s) return wrapError("list alerts", s.error());
    if (Status st = bindInt64(s->get(), 1, *sub); !st) return wrapError("list alerts", st.error());
    std::vector<StoredAlert> out;
    for (;;) {
        auto row = stepRow(s->get());
        if (!row) return wrapError("list alerts", row.error());
        if (!*row) break;
        StoredAlert a;
        std::string fuel;
        Status st = columnText(s->get(), 0, a.id);
        if (st) st = columnText(s->get(), 1, a.address);
        if (st) st = columnText(s->get(), 2, fuel);
        if (st) st = columnDouble(s->get(), 3, a.below);
        if (st) st = columnText(s->get(), 4, a.createdAt);
        if (!st) return wrapError("list alerts", st.error());
        a.fuel = fuelOf(fuel);
        out.push_back(std::move(a));
    }
    return std::optional<std::vector<StoredAlert>>(std::move(out));
}

// The alert goes only if the token's subscription owns it. An unknown token makes the subquery
// NULL, which equals no id, so a wrong token and a wrong alert id both give false.
Result<bool> deleteAlert(Db& db, const std::string& tokenHash, const std::string& id) {
    auto w = beginWrite(db);
    if (!w) return wrapError("delete alert", w.error());
    sqlite3* c = (*w)->get();
    auto gone = run(c,
                    "DELETE FROM push_alerts WHERE id = ? AND subscription_id = "
                    "(SELECT id FROM push_subscriptions WHERE token_hash = ?)",
                    {id, tokenHash});
    if (!gone) return wrapError("delete alert", gone.error());
    if (*gone == 0) return false;
    if (auto dropped = run(c, kDropEmptySubscriptions, {}); !dropped) return wrapError("delete alert", dropped.error());
    if (Status st = (*w)->txn.commit(); !st) return wrapError("delete alert", st.error());
    return true;
}

// Calls each once per row while the read statement is open, and returns the number of calls. An
// error midway comes after earlier rows were handed over, so what the caller gathered may be
// incomplete.
Result<std::size_t> forEachAlert(Db& db, const std::function<void(const AlertView&)>& each) {
    auto conn = db.acquire();
    if (!conn) return wrapError("load alerts", conn.error());
    auto s = prepare(conn->get(), "SELECT rowid, address, fuel, below, phase FROM push_alerts");
    if (!s) return wrapError("load alerts", s.error());
    sqlite3_stmt* st = s->get();
    std::size_t n = 0;
    for (;; ++n) {
        auto row = stepRow(st);
        if (!row) return wrapError("load alerts", row.error());
        if (!*row) break;
        // Columns typed by the schema (NOT NULL, written only here), so the
        // plain readers do; a text is read where SQLite holds it.
        const auto* address = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        const auto* fuel = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        if (!address || !fuel) return Error{"load alerts: a row without address or fuel"};
        const std::int64_t phase = sqlite3_column_int64(st, 4);
        AlertView v;
        v.rowid = sqlite3_column_int64(st, 0);
        // Points into SQLite's own memory, which the next step may reuse: each must copy the
        // address to keep it beyond the call.
        v.address = std::string_view(address, static_cast<std::size_t>(sqlite3_column_bytes(st, 1)));
        v.fuel = parseFuel(fuel).value_or(Fuel::regular);
        v.below = sqlite3_column_double(st, 3);
        v.phase = phase == 1 ? AlertPhase::above : phase == 2 ? AlertPhase::atOrBelow : AlertPhase::fresh;
        each(v);
    }
    return n;
}

Status saveAlertChanges(Db& db, const std::vector<AlertChange>& changes) {
    if (changes.empty()) return {};
    auto w = beginWrite(db);
    if (!w) return wrapError("save alerts", w.error());
    sqlite3* c = (*w)->get();
    // A new message replaces one not yet sent, and starts as never tried.
    auto s = prepare(c,
                     "UPDATE push_alerts SET phase = ?1, pending_payload = COALESCE(?2, pending_payload), "
                     "message_seq = message_seq + (?2 IS NOT NULL), "
                     "send_state = CASE WHEN ?2 IS NULL THEN send_state ELSE 0 END, "
                     "attempts = CASE WHEN ?2 IS NULL THEN attempts ELSE 0 END, "
                     "next_try_at = CASE WHEN ?2 IS NULL THEN next_try_at ELSE 0 END, "
                     "retry_until = CASE WHEN ?2 IS NULL THEN retry_until ELSE NULL END WHERE rowid = ?3");
    if (!s) return wrapError("save alerts", s.error());
    for (const AlertChange& ch : changes) {
        s->rewind();
        // The enumerator's number is what gets stored, and forEachAlert reads 1 as above and 2 as
        // atOrBelow, so renumbering AlertPhase would change the meaning of existing rows.
        Status st = bindInt64(s->get(), 1, static_cast<int>(ch.phase));
        // Without a payload, ?2 has to be NULL, which the SQL takes as "no new message". For an
        // alert at message_seq 4 with 2 attempts, a payload gives 5 and 0; NULL leaves 4 and 2 and
        // changes only the phase.
        if (st && ch.payload) st = bindText(s->get(), 2, *ch.payload);
        if (st) st = bindInt64(s->get(), 3, ch.rowid);
        if (!st) return wrapError("save alerts", st.error());
        if (auto row = stepRow(s->get()); !row) return wrapError("save alerts", row.error());
    }
    if (Status st = (*w)->txn.commit(); !st) return wrapError("save alerts", st.error());
    return {};
}

namespace {
// The columns every message ending resets.
constexpr const char* kEndMessage =
    "UPDATE push_alerts SET pending_payload = NULL, send_state = 0, attempts = 0, next_try_at = 0, "
    "retry_until = NULL WHERE rowid = ? AND message_seq = ?";
// The payload stays and send_state returns to 0, so readDueMessages finds the message again once
// next_try_at has come. If message_seq has moved on, no row matches.
constexpr const char* kQueueAgain =
    "UPDATE push_alerts SET send_state = 0, attempts = ?, next_try_at = ?, retry_until = ? "
    "WHERE rowid = ? AND message_seq = ?";
// Binds by position from 1 on. An empty value still uses up its position, so a parameter can be
// left NULL or, as in markSending, stepped over because it is bound already.
Status bindInts(sqlite3_stmt* s, std::initializer_list<std::optional<std::int64_t>> values) {
    int i = 0;
    for (const auto& v : values) {
        ++i;
        if (!v) continue;  // left NULL
        if (Status st = bindInt64(s, i, *v); !st) return st;
    }
    return {};
}
}  // namespace

// Lists up to n waiting messages, the longest due first, without claiming them: they stay queued
// until markSending. A new message has next_try_at 0, which puts it ahead of retries.
Result<DueMessages> readDueMessages(Db& db, std::size_t n, std::int64_t nowMs) {
    auto conn = db.acquire();
    if (!conn) return wrapError("read messages", conn.error());
    auto s = prepare(conn->get(),
                     "SELECT a.rowid, a.message_seq, a.attempts, a.retry_until, s.endpoint, s.p256dh, s.auth, "
                     "a.pending_payload FROM push_alerts a JOIN push_subscriptions s ON a.subscription_id = s.id "
                     "WHERE a.pending_payload IS NOT NULL AND a.send_state = 0 AND a.next_try_at <= ? "
                     "ORDER BY a.next_try_at LIMIT ?");
    if (!s) return wrapError("read messages", s.error());
    if (Status st = bindInts(s->get(), {nowMs, static_cast<std::int64_t>(n)}); !st)
        return wrapError("read messages", st.error());
    DueMessages due;
    for (;;) {
        auto row = stepRow(s->get());
        if (!row) return wrapError("read messages", row.error());
        if (!*row) break;
        QueuedMessage m;
        std::int64_t attempts = 0;
        Status st = columnInt64(s->get(), 0, m.alertRowid);
        if (st) st = columnInt64(s->get(), 1, m.seq);
        if (st) st = columnInt64(s->get(), 2, attempts);
        // Tested for NULL first, so that a message with no end set for its tries differs from one
        // with a stored 0.
        if (st && sqlite3_column_type(s->get(), 3) != SQLITE_NULL) {
            std::int64_t until = 0;
            st = columnInt64(s->get(), 3, until);
            m.retryUntilMs = until;
        }
        if (st) st = columnText(s->get(), 4, m.endpoint);
        if (st) st = columnText(s->get(), 5, m.p256dh);
        if (st) st = columnText(s->get(), 6, m.auth);
        if (st) st = columnText(s->get(), 7, m.payload);
        if (!st) return wrapError("read messages", st.error());
        m.attempts = static_cast<int>(attempts);
        due.messages.push_back(std::move(m));
    }
    // A full batch may leave more due messages behind, so no next time is given. With n at 10, 10
    // rows return here; after 3 rows the earliest later time is looked up.
    if (due.messages.size() == n) return due;
    auto later = prepare(conn->get(),
                         "SELECT MIN(next_try_at) FROM push_alerts WHERE pending_payload IS NOT NULL AND "
                         "send_state = 0 AND next_try_at > ?");
    if (!later) return wrapError("read messages", later.error());
    if (Status st = bindInt64(later->get(), 1, nowMs); !st) return wrapError("read messages", st.error());
    auto row = stepRow(later->get());
    if (!row) return wrapError("read messages", row.error());
    // MIN over no rows still gives one row, holding NULL; nextDueMs is then left alone.
    if (*row && sqlite3_column_type(later->get(), 0) != SQLITE_NULL)
        due.nextDueMs = sqlite3_column_int64(later->get(), 0);
    return due;
}

// Claims a message by moving send_state from 0 to 1 in a single UPDATE, so of two callers holding
// the same message only one gets true. False means it was claimed, replaced, ended or deleted in
// the meantime. Claim before sending: after a crash, dropInterruptedMessages finds the message by
// its state 1.
Result<bool> markSending(Db& db, std::int64_t alertRowid, std::int64_t seq, const std::string& now) {
    auto conn = db.acquire();
    if (!conn) return wrapError("mark message", conn.error());
    auto s = prepare(conn->get(),
                     "UPDATE push_alerts SET send_state = 1, last_sent_at = ? WHERE rowid = ? AND message_seq = ? "
                     "AND send_state = 0 AND pending_payload IS NOT NULL");
    if (!s) return wrapError("mark message", s.error());
    Status st = bindText(s->get(), 1, now);
    if (st) st = bindInts(s->get(), {std::nullopt, alertRowid, seq});
    if (!st) return wrapError("mark message", st.error());
    if (auto row = stepRow(s->get()); !row) return wrapError("mark message", row.error());
    return sqlite3_changes(conn->get()) == 1;
}

// An end whose message was replaced or deleted matches no row, which is no error; a failing
// statement undoes the whole batch.
Status recordMessageEnds(Db& db, const std::vector<MessageEnd>& ends) {
    if (ends.empty()) return {};
    auto w = beginWrite(db);
    if (!w) return wrapError("record messages", w.error());
    sqlite3* c = (*w)->get();
    auto end = prepare(c, kEndMessage);
    auto again = prepare(c, kQueueAgain);
    if (!end || !again) return wrapError("record messages", !end ? end.error() : again.error());
    for (const MessageEnd& e : ends) {
        Stmt& s = e.again ? *again : *end;
        s.rewind();
        // The values follow the order of the question marks in kQueueAgain and kEndMessage, so a
        // change to either text must be repeated here.
        Status st = e.again ? bindInts(s.get(), {e.attempts, e.nextTryMs, e.retryUntilMs, e.alertRowid, e.seq})
                            : bindInts(s.get(), {e.alertRowid, e.seq});
        if (!st) return wrapError("record messages", st.error());
        if (auto row = stepRow(s.get()); !row) return wrapError("record messages", row.error());
    }
    if (Status st = (*w)->txn.commit(); !st) return wrapError("record messages", st.error());
    return {};
}

// Messages at send_state 1 may have arrived, so they are dropped, not repeated. Those being sent
// right now look the same, so this has to run before any sender starts. The alerts stay, with
// phase and message_seq unchanged.
Result<std::int64_t> dropInterruptedMessages(Db& db) {
    auto conn = db.acquire();
    if (!conn) return wrapError("drop cut-off messages", conn.error());
    auto gone = run(conn->get(),
                    "UPDATE push_alerts SET pending_payload = NULL, send_state = 0, attempts = 0, next_try_at = 0, "
                    "retry_until = NULL WHERE send_state = 1",
                    {});
    if (!gone) return wrapError("drop cut-off messages", gone.error());
    return static_cast<std::int64_t>(*gone);
}

// Removes every subscription on the endpoint, whatever its token. Alerts go first because they are
// found through the subscriptions, and the schema has no foreign key to take them along. An
// unknown endpoint counts as success.
Status deleteEndpoint(Db& db, const std::string& endpoint) {
    auto w = beginWrite(db);
    if (!w) return wrapError("delete subscription", w.error());
    sqlite3* c = (*w)->get();
    auto alerts = run(c,
                      "DELETE FROM push_alerts WHERE subscription_id IN "
                      "(SELECT id FROM push_subscriptions WHERE endpoint = ?)",
                      {endpoint});
    if (!alerts) return wrapError("delete subscription", alerts.error());
    auto subs = run(c, "DELETE FROM push_subscriptions WHERE endpoint = ?", {endpoint});
    if (!subs) return wrapError("delete subscription", subs.error());
    if (Status st = (*w)->txn.commit(); !st) return wrapError("delete subscription", st.error());
    return {};
}

// An alert with no hand-over yet is judged by created_at. Stamps are compared as text, so cutoff
// must have the stored format; a stamp equal to it is kept. A waiting message goes with its alert.
Result<std::int64_t> pruneIdleAlerts(Db& db, const std::string& cutoff) {
    auto w = beginWrite(db);
    if (!w) return wrapError("prune alerts", w.error());
    sqlite3* c = (*w)->get();
    auto gone = run(c, "DELETE FROM push_alerts WHERE COALESCE(last_sent_at, created_at) < ?", {cutoff});
    if (!gone) return wrapError("prune alerts", gone.error());
    if (*gone > 0)
        if (auto dropped = run(c, kDropEmptySubscriptions, {}); !dropped)
            return wrapError("prune alerts", dropped.error());
    if (Status st = (*w)->txn.commit(); !st) return wrapError("prune alerts", st.error());
    return static_cast<std::int64_t>(*gone);
}

Result<std::int64_t> countAlerts(Db& db) {
    auto conn = db.acquire();
    if (!conn) return wrapError("count alerts", conn.error());
    auto n = scalarInt(conn->get(), "SELECT COUNT(*) FROM push_alerts");
    if (!n) return wrapError("count alerts", n.error());
    return n;
}

// An empty optional means that no key is stored yet; a failed read is an error, so the two can be
// told apart.
Result<std::optional<StoredPushKey>> readPushKey(Db& db) {
    auto conn = db.acquire();
    if (!conn) return wrapError("read push key", conn.error());
    auto s = prepare(conn->get(), "SELECT private_key, public_key FROM push_key WHERE id = 1");
    if (!s) return wrapError("read push key", s.error());
    auto row = stepRow(s->get());
    if (!row) return wrapError("read push key", row.error());
    if (!*row) return std::optional<StoredPushKey>();
    StoredPushKey k;
    Status st = columnText(s->get(), 0, k.privateKey);
    if (st) st = columnText(s->get(), 1, k.publicKey);
    if (!st) return wrapError("read push key", st.error());
    return std::optional<StoredPushKey>(std::move(k));
}

// The table holds a single row, id 1, and OR IGNORE keeps one already there. Success does not say
// whose key was stored, so read it back with readPushKey to get the key in force.
Status storePushKeyIfAbsent(Db& db, const StoredPushKey& key) {
    auto conn = db.acquire();
    if (!conn) return wrapError("store push key", conn.error());
    auto done = run(conn->get(), "INSERT OR IGNORE INTO push_key (id, private_key, public_key) VALUES (1, ?, ?)",
                    {key.privateKey, key.publicKey});
    if (!done) return wrapError("store push key", done.error());
    return {};
}

}  // namespace vorlane
