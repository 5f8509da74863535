#pragma once
// Sends the push messages the alert check decided, apart from the poll and
// the request handlers. Each message's state is kept in the store: queued
// (with its attempts and when it may be tried next) or sending. A message
// is marked sending just before its body leaves, one message at a time
// until that body is out, so a crash can cut off at most one message part
// way; at the next start a message still marked sending may have gone out
// and is never sent again. A dispatcher reads due messages only as fast as
// its workers free up, so memory holds at most one message per worker.
//
// Answers: 2xx sent; 404 and 410 delete the subscription's alerts; 429
// waits its Retry-After (or the back-off), holding the push service's other
// queued messages as long; 5xx, and a connection that failed before the
// whole body went out, are tried again with back-off while attempts and the
// retry budget last. No answer after the whole body went out (a time-out, a
// reset, bytes that are not HTTP) may mean the message arrived: it is not
// sent again. Other answers end the message.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/metrics.hpp"
#include "common/p256.hpp"
#include "common/push_endpoint.hpp"
#include "store/alerts.hpp"
#include "store/db.hpp"

namespace vorlane {

struct PushSettings {
    std::string contact = "mailto:root@localhost";  // the VAPID subject
    std::vector<std::string> allowedPrefixes;
    HostResolver resolve = resolveHost;
    unsigned workers = 32;
    std::chrono::milliseconds sendTimeout{10000};
    std::chrono::milliseconds firstBackoff{5000};  // doubled at each retry
    std::chrono::seconds retryBudget{240};         // within one poll interval
    int maxAttempts = 4;
};

// Messages by how they ended (and retries made).
struct PushOutcomes {
    Counter sent;     // 2xx
    Counter gone;     // 404 or 410: the subscription's alerts deleted
    Counter failed;   // refused by the push service, or retries ran out
    Counter refused;  // the endpoint no longer passes the address check
    Counter unknown;  // may have arrived (no answer once the body was out): not sent again
    Counter retried;
};

class PushSender {
public:
    PushSender(Db& db, P256Key vapid, PushSettings settings);
    ~PushSender();  // stops sends in progress, records what they came to, joins
    PushSender(const PushSender&) = delete;
    PushSender& operator=(const PushSender&) = delete;

    // New messages are queued in the store.
    void wake();
    const PushOutcomes& outcomes() const { return outcomes_; }
    // True once nothing is queued, in flight or left to record (tests, benchmarks).
    bool waitIdle(std::chrono::milliseconds timeout);
    // While held (the poll records), the sender starts none of its reads
    // or writes, so the recording does not queue behind its many small ones.
    void holdWrites();
    void releaseWrites();

private:
    // What a try came to: nothing to write (the store holds the message
    // as it was, or it went with its subscription), or its ending.
    struct Try {
        std::optional<MessageEnd> end;
        bool storeFailed = false;
        std::string holdPrefix;  // a 429: the push service's messages wait
        std::int64_t holdUntilMs = 0;
    };
    void dispatch();
    void work();
    Try send(const QueuedMessage& m);
    MessageEnd retryOrFail(const QueuedMessage& m, int attempts, std::chrono::milliseconds delay);
    // Until when a 429 of the endpoint's push service holds it back.
    std::optional<std::int64_t> heldUntil(const std::string& endpoint, std::int64_t nowMs);
    void flushEndings(std::unique_lock<std::mutex>& lock);
    void released();  // messages left memory (mu_ held)
    bool idleLocked() const;
    void waitForWrites();  // until no hold is in place, or a while
    std::int64_t budgetMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(settings_.retryBudget).count();
    }

    Db& db_;
    P256Key vapid_;
    PushSettings settings_;
    PushOutcomes outcomes_;
    // Held from a message's mark as sending until its whole body is out.
    std::mutex sendWindow_;
    std::atomic<bool> stopping_{false};
    std::mutex holdMu_;
    std::condition_variable holdCv_;
    int writeHolds_ = 0;
    std::atomic<std::chrono::steady_clock::time_point> markRestUntil_{};  // after a failed mark

    std::mutex mu_;
    std::condition_variable dispatchCv_;
    std::condition_variable workCv_;
    std::condition_variable idleCv_;
    bool stop_ = false;
    bool pending_ = true;                    // the store may hold due messages not in memory (true at start)
    std::uint64_t wakes_ = 0;                // wake() calls, so a read cannot miss one made meanwhile
    std::optional<std::int64_t> nextDueMs_;  // the earliest later try the store holds
    std::chrono::steady_clock::time_point storeRestUntil_{};  // after a failed write or read
    unsigned busy_ = 0;
    std::deque<QueuedMessage> ready_;
    std::set<std::int64_t> held_;                // in memory from their read until their ending is written
    std::vector<MessageEnd> endings_;            // written a batch at a time
    std::map<std::string, std::int64_t> holds_;  // push service (prefix) -> held until, after a 429
    std::chrono::steady_clock::time_point firstEnding_{};
    std::vector<std::thread> threads_;
};

// Holds a sender's writes for a scope (nothing when there is no sender).
class PushWritesHeld {
public:
    explicit PushWritesHeld(PushSender* sender) : sender_(sender) {
        if (sender_) sender_->holdWrites();
    }
    ~PushWritesHeld() {
        if (sender_) sender_->releaseWrites();
    }
    PushWritesHeld(const PushWritesHeld&) = delete;
    PushWritesHeld& operator=(const PushWritesHeld&) = delete;

private:
    PushSender* sender_;
};

}  // namespace vorlane
