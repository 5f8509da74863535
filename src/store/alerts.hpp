#pragma once
// Price alerts in the database: made and listed for a subscription's
// token, checked after each recording, and the messages they decide handed
// to the sender one claim at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "domain/alert.hpp"
#include "store/db.hpp"

namespace vorlane {

struct AlertLimits {
    std::int64_t perSubscription = 20;  // alerts on one push endpoint
    std::int64_t total = 50000;
};

struct NewAlert {
    std::string id;
    std::string tokenHash;                      // of the token the answer gives, when a new subscription
    std::optional<std::string> givenTokenHash;  // the client's Bearer token, to add to its subscription
    std::string endpoint;
    std::string p256dh;  // base64url, as received
    std::string auth;
    std::string address;
    Fuel fuel = Fuel::regular;
    double below = 0;
    std::string createdAt;
};

enum class CreateOutcome { created, addedToGiven, subscriptionFull, serviceFull };

// One transaction: both limits counted, then the subscription found (the
// given token's, with the same endpoint and keys) or made, then the alert.
Result<CreateOutcome> createAlert(Db& db, const NewAlert& a, const AlertLimits& limits);

struct StoredAlert {
    std::string id;
    std::string address;
    Fuel fuel = Fuel::regular;
    double below = 0;
    std::string createdAt;
};

// Nothing when no subscription has that token.
Result<std::optional<std::vector<StoredAlert>>> listAlerts(Db& db, const std::string& tokenHash);
// True when the token's subscription had that alert; a subscription left
// without alerts goes with it.
Result<bool> deleteAlert(Db& db, const std::string& tokenHash, const std::string& id);

// One alert as the check reads it; the address points into the row and
// lasts only for the call.
struct AlertView {
    std::int64_t rowid = 0;
    std::string_view address;
    Fuel fuel = Fuel::regular;
    double below = 0;
    AlertPhase phase = AlertPhase::fresh;
};
// Every alert, read in place (no copy per row: the check reads them all
// after each recording). The number of alerts read.
Result<std::size_t> forEachAlert(Db& db, const std::function<void(const AlertView&)>& each);

struct AlertChange {
    std::int64_t rowid = 0;
    AlertPhase phase = AlertPhase::fresh;
    std::optional<std::string> payload;  // a message to send
};
// One transaction; an alert deleted meanwhile is simply not there.
Status saveAlertChanges(Db& db, const std::vector<AlertChange>& changes);

// A message queued in the store, as the sender reads it.
struct QueuedMessage {
    std::int64_t alertRowid = 0;
    std::int64_t seq = 0;                      // which message of its alert: a newer one replaces it
    int attempts = 0;                          // tries so far
    std::optional<std::int64_t> retryUntilMs;  // set at the first retry
    std::string endpoint;
    std::string p256dh;  // base64url
    std::string auth;
    std::string payload;
};
struct DueMessages {
    std::vector<QueuedMessage> messages;    // due at the time given, earliest first
    std::optional<std::int64_t> nextDueMs;  // when fewer than asked were due: the earliest later one
};
// Times are Unix milliseconds. Reads only: a message is taken by markSending.
Result<DueMessages> readDueMessages(Db& db, std::size_t n, std::int64_t nowMs);
// Marks a queued message sending, just before its body leaves; false when
// it is not queued any more (replaced by a newer one, deleted, or taken).
Result<bool> markSending(Db& db, std::int64_t alertRowid, std::int64_t seq, const std::string& now);

// What one try came to: the message ends (sent, gone, refused or maybe
// arrived), or is queued again for a later try.
struct MessageEnd {
    std::int64_t alertRowid = 0;
    std::int64_t seq = 0;
    bool again = false;
    int attempts = 0;
    std::int64_t nextTryMs = 0;
    std::optional<std::int64_t> retryUntilMs;
};
// One transaction; a message replaced or deleted meanwhile is left alone.
Status recordMessageEnds(Db& db, const std::vector<MessageEnd>& ends);
// At start: a message still marked sending may have gone out before the
// stop, so it ends unsent. The number ended.
Result<std::int64_t> dropInterruptedMessages(Db& db);
// The push service said the subscription is gone: every subscription on
// that endpoint goes, with its alerts.
Status deleteEndpoint(Db& db, const std::string& endpoint);
// Alerts with no message handed over since the cut-off (nor made since),
// and subscriptions left without alerts. The number of alerts removed.
Result<std::int64_t> pruneIdleAlerts(Db& db, const std::string& cutoff);
Result<std::int64_t> countAlerts(Db& db);

// The VAPID key pair (base64url texts), nothing before the first start.
struct StoredPushKey {
    std::string privateKey;
    std::string publicKey;
};
Result<std::optional<StoredPushKey>> readPushKey(Db& db);
// Keeps the first key stored: two starts at once agree on one.
Status storePushKeyIfAbsent(Db& db, const StoredPushKey& key);

}  // namespace vorlane
