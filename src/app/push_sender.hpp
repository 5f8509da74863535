#pragma once
// Sends the push messages the alert check decided, apart from the poll and
// the request handlers: a dispatcher claims pending messages from the
// store only as fast as its workers free up (so the queue in memory holds
// at most one message per worker, and a crash loses at most those), and
// keeps a bounded list of messages waiting to be tried again. 5xx, time-
// outs, lost connections and 429 (after its Retry-After) are retried with
// back-off while the retry budget lasts; 404 and 410 delete the
// subscription's alerts; other answers end the message.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
    std::size_t maxWaiting = 1000;  // messages waiting for a retry
};

// Messages by how they ended (and retries made).
struct PushOutcomes {
    Counter sent;     // 2xx
    Counter gone;     // 404 or 410: the subscription's alerts deleted
    Counter failed;   // refused by the push service, or retries ran out
    Counter refused;  // the endpoint no longer passes the address check
    Counter retried;
};

class PushSender {
public:
    PushSender(Db& db, P256Key vapid, PushSettings settings);
    ~PushSender();  // stops and joins; messages in flight are lost
    PushSender(const PushSender&) = delete;
    PushSender& operator=(const PushSender&) = delete;

    // New messages are pending in the store.
    void wake();
    const PushOutcomes& outcomes() const { return outcomes_; }
    // True once nothing is pending, in flight or waiting (tests, benchmarks).
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    struct Job {
        PushJob job;
        int attempts = 0;
        std::chrono::steady_clock::time_point first;
        std::chrono::steady_clock::time_point due;
    };
    void dispatch();
    void work();
    void send(Job job);
    void retryOrFail(Job job, std::chrono::milliseconds delay);
    bool idleLocked() const;

    Db& db_;
    P256Key vapid_;
    PushSettings settings_;
    PushOutcomes outcomes_;

    std::mutex mu_;
    std::condition_variable dispatchCv_;
    std::condition_variable workCv_;
    std::condition_variable idleCv_;
    bool stop_ = false;
    bool pending_ = true;  // the store may hold messages (true at start)
    unsigned busy_ = 0;
    std::deque<Job> ready_;
    std::vector<Job> waiting_;
    std::vector<std::thread> threads_;
};

}  // namespace vorlane
