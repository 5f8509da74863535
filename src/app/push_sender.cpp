#include "app/push_sender.hpp"

#include <algorithm>

#include "common/base64url.hpp"
#include "common/log.hpp"
#include "common/push_crypto.hpp"
#include "common/timefmt.hpp"
#include "common/vapid.hpp"
#include "ingest/push_post.hpp"

namespace vorlane {

namespace {
using Steady = std::chrono::steady_clock;
// Under the 24 hours RFC 8292 allows, with room for a skewed clock.
constexpr std::chrono::seconds kJwtLifetime{12 * 3600 - 300};
constexpr const char* kTtl = "TTL: 3600";
// Endings are written a batch at a time: a crash before the batch leaves a
// sent message marked sending, which the next start drops, never resends.
constexpr std::size_t kEndingBatch = 32;
constexpr std::chrono::milliseconds kEndingDelay{100};
// After the store failed a read or a write, before the next.
constexpr std::chrono::seconds kStoreRest{1};
// The longest a write waits for a hold (a recording takes well under it).
constexpr std::chrono::seconds kHoldLimit{10};

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The endpoint's origin and its slash: what a push service's 429 speaks for.
std::string servicePrefix(const std::string& endpoint) {
    const std::size_t scheme = endpoint.find("://");
    const std::size_t path = scheme == std::string::npos ? std::string::npos : endpoint.find('/', scheme + 3);
    return path == std::string::npos ? endpoint + "/" : endpoint.substr(0, path + 1);
}

MessageEnd endOf(const QueuedMessage& m) {
    MessageEnd e;
    e.alertRowid = m.alertRowid;
    e.seq = m.seq;
    return e;
}

// Queued again as it is (no try counted), to be tried at that time.
MessageEnd deferred(const QueuedMessage& m, std::int64_t atMs) {
    MessageEnd e = endOf(m);
    e.again = true;
    e.attempts = m.attempts;
    e.nextTryMs = atMs;
    e.retryUntilMs = m.retryUntilMs;
    return e;
}
}  // namespace

PushSender::PushSender(Db& db, P256Key vapid, PushSettings settings)
    : db_(db), vapid_(std::move(vapid)), settings_(std::move(settings)) {
    settings_.workers = std::max(1u, settings_.workers);
    if (auto dropped = dropInterruptedMessages(db_); !dropped) {
        logLine("push: " + dropped.error().message);
    } else if (*dropped > 0) {
        logLine("push: " + std::to_string(*dropped) +
                " messages were being sent at the last stop: not sent again, they may have arrived");
        outcomes_.unknown.add(static_cast<std::uint64_t>(*dropped));
    }
    threads_.emplace_back([this] { dispatch(); });
    for (unsigned i = 0; i < settings_.workers; ++i) threads_.emplace_back([this] { work(); });
}

PushSender::~PushSender() {
    stopping_ = true;
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    dispatchCv_.notify_all();
    workCv_.notify_all();
    for (std::thread& t : threads_) t.join();
    std::unique_lock lock(mu_);
    flushEndings(lock);
}

void PushSender::wake() {
    {
        std::lock_guard lock(mu_);
        pending_ = true;
        ++wakes_;
    }
    dispatchCv_.notify_one();
}

void PushSender::holdWrites() {
    std::lock_guard lock(holdMu_);
    ++writeHolds_;
}

void PushSender::releaseWrites() {
    {
        std::lock_guard lock(holdMu_);
        --writeHolds_;
    }
    holdCv_.notify_all();
}

void PushSender::waitForWrites() {
    std::unique_lock lock(holdMu_);
    holdCv_.wait_for(lock, kHoldLimit, [this] { return writeHolds_ == 0; });
}

bool PushSender::idleLocked() const {
    return !pending_ && !nextDueMs_ && busy_ == 0 && ready_.empty() && endings_.empty();
}

bool PushSender::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return idleCv_.wait_for(lock, timeout, [this] { return idleLocked(); });
}

void PushSender::flushEndings(std::unique_lock<std::mutex>& lock) {
    if (endings_.empty()) return;
    std::vector<MessageEnd> batch;
    batch.swap(endings_);
    lock.unlock();
    if (!stopping_) waitForWrites();
    Status st = recordMessageEnds(db_, batch);
    lock.lock();
    if (!st) {
        logLine("push: " + st.error().message);
        storeRestUntil_ = Steady::now() + kStoreRest;
        endings_.insert(endings_.begin(), batch.begin(), batch.end());
        firstEnding_ = Steady::now();
        return;
    }
    for (const MessageEnd& e : batch) held_.erase(e.alertRowid);
    released();
    if (!endings_.empty()) firstEnding_ = Steady::now();
}

void PushSender::released() {
    // Read again: a later try is in the store now, or a newer message of an
    // alert that was in memory (skipped by the read that saw it).
    pending_ = true;
    ++wakes_;
}

std::optional<std::int64_t> PushSender::heldUntil(const std::string& endpoint, std::int64_t nowMs) {
    auto it = holds_.find(servicePrefix(endpoint));
    if (it == holds_.end()) return std::nullopt;
    if (it->second > nowMs) return it->second;
    holds_.erase(it);
    return std::nullopt;
}

void PushSender::dispatch() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        auto now = Steady::now();
        const bool resting = now < storeRestUntil_;
        if (!endings_.empty() && !resting && (endings_.size() >= kEndingBatch || now - firstEnding_ >= kEndingDelay))
            flushEndings(lock);

        const unsigned taken = busy_ + static_cast<unsigned>(ready_.size());
        const unsigned free = taken < settings_.workers ? settings_.workers - taken : 0;
        std::int64_t nowMs = wallMs();
        // A try due far beyond any back-off means the clock went back: it is due.
        if (nextDueMs_ && *nextDueMs_ > nowMs + 2 * budgetMs()) nowMs = *nextDueMs_;
        const bool due = pending_ || (nextDueMs_ && *nextDueMs_ <= nowMs);
        // Read a few workers' worth at a time, not one read per message.
        const unsigned batch = std::max(1u, settings_.workers / 4);
        if (free > 0 && (free >= batch || taken == 0) && due && !resting) {
            const std::uint64_t wakes = wakes_;
            const std::size_t asked = free + held_.size();
            lock.unlock();
            waitForWrites();  // readers hold a recording's commit back too
            auto read = readDueMessages(db_, asked, nowMs);
            lock.lock();
            if (!read) {
                logLine("push: " + read.error().message);
                storeRestUntil_ = Steady::now() + kStoreRest;
            } else {
                unsigned handed = 0;
                for (QueuedMessage& m : read->messages) {
                    if (handed == free) break;
                    if (!held_.insert(m.alertRowid).second) continue;  // in memory already
                    if (auto until = heldUntil(m.endpoint, nowMs)) {
                        // Its push service asked to wait (429).
                        if (endings_.empty()) firstEnding_ = Steady::now();
                        endings_.push_back(deferred(m, *until));
                        continue;
                    }
                    ready_.push_back(std::move(m));
                    ++handed;
                }
                if (read->messages.size() < asked) {
                    // Every due message is in memory now; later ones wait for their time.
                    nextDueMs_ = read->nextDueMs;
                    if (wakes_ == wakes) pending_ = false;
                }
                if (handed) workCv_.notify_all();
            }
        }
        if (idleLocked()) idleCv_.notify_all();
        if (stop_) break;
        // Round again at once while there is more to read and room for it;
        // else sleep until woken (new messages, a worker free), the next try
        // is due or the endings are to be written; a second at most.
        now = Steady::now();
        const unsigned nowTaken = busy_ + static_cast<unsigned>(ready_.size());
        if (pending_ && (nowTaken == 0 || nowTaken + batch <= settings_.workers) && now >= storeRestUntil_) continue;
        auto wakeAt = now + std::chrono::seconds(1);
        if (now < storeRestUntil_) wakeAt = storeRestUntil_;
        if (!endings_.empty()) wakeAt = std::min(wakeAt, std::max(now, firstEnding_ + kEndingDelay));
        if (nextDueMs_)
            wakeAt =
                std::min(wakeAt, now + std::chrono::milliseconds(std::max<std::int64_t>(0, *nextDueMs_ - wallMs())));
        dispatchCv_.wait_until(lock, wakeAt);
    }
}

void PushSender::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        workCv_.wait(lock, [this] { return stop_ || !ready_.empty(); });
        if (stop_) return;
        QueuedMessage m = std::move(ready_.front());
        ready_.pop_front();
        ++busy_;
        lock.unlock();
        Try t = send(m);
        // A try again is written at once: until then a crash would drop the
        // message as maybe arrived. Endings wait for the next batch.
        bool written = !t.end;
        if (t.end && t.end->again) {
            waitForWrites();
            Status st = recordMessageEnds(db_, {*t.end});
            if (!st) logLine("push: " + st.error().message);
            written = static_cast<bool>(st);
            t.storeFailed = t.storeFailed || !st;
        }
        lock.lock();
        --busy_;
        if (t.storeFailed) storeRestUntil_ = Steady::now() + kStoreRest;
        if (!t.holdPrefix.empty()) {
            std::int64_t& until = holds_[t.holdPrefix];
            until = std::max(until, t.holdUntilMs);
        }
        if (written) {
            held_.erase(m.alertRowid);
            released();
        } else {
            if (endings_.empty()) firstEnding_ = Steady::now();
            endings_.push_back(std::move(*t.end));
        }
        dispatchCv_.notify_one();
        if (idleLocked()) idleCv_.notify_all();
    }
}

MessageEnd PushSender::retryOrFail(const QueuedMessage& m, int attempts, std::chrono::milliseconds delay) {
    const std::int64_t now = wallMs();
    const std::int64_t until = m.retryUntilMs.value_or(now + budgetMs());
    if (attempts >= settings_.maxAttempts || now + delay.count() > until) {
        outcomes_.failed.add();
        return endOf(m);
    }
    outcomes_.retried.add();
    MessageEnd e = endOf(m);
    e.again = true;
    e.attempts = attempts;
    e.nextTryMs = now + delay.count();
    e.retryUntilMs = until;
    return e;
}

PushSender::Try PushSender::send(const QueuedMessage& m) {
    Try t;
    // Checked again at each send: the name may point elsewhere by now.
    auto target = checkPushEndpoint(m.endpoint, settings_.allowedPrefixes, settings_.resolve);
    if (!target) {
        outcomes_.refused.add();
        t.end = endOf(m);
        return t;
    }
    auto p256dh = decodeBase64Url(m.p256dh);
    auto auth = decodeBase64Url(m.auth);
    Result<std::string> body = Error{"bad stored keys"};
    if (p256dh && auth) body = encryptPushMessage(m.payload, *p256dh, *auth);
    const auto expires = std::chrono::system_clock::now() + kJwtLifetime;
    auto authorization =
        vapidAuthorization(vapid_, target->origin, settings_.contact,
                           std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count());
    if (!body || !authorization) {
        logLine("push: " + (body ? authorization.error().message : body.error().message));
        outcomes_.failed.add();
        t.end = endOf(m);
        return t;
    }
    PushPost post;
    post.url = target->url;
    post.host = target->host;
    post.port = target->port;
    post.pinnedAddress = target->pinnedAddress;
    post.allowHttp = target->allowedByPrefix;
    post.timeout = settings_.sendTimeout;
    post.headers = {"Authorization: " + authorization.value(), kTtl, "Urgency: normal", "Content-Encoding: aes128gcm",
                    "Content-Type: application/octet-stream"};
    post.body = std::move(body).value();

    // Marked sending as late as can be, and one message at a time until
    // its body is out: a crash finds at most one message half sent.
    std::unique_lock<std::mutex> window(sendWindow_, std::defer_lock);
    bool marked = false, declined = false;
    post.beforeBody = [&] {
        window.lock();
        waitForWrites();
        if (stopping_ || Steady::now() < markRestUntil_.load()) {
            declined = true;
        } else if (auto r = markSending(db_, m.alertRowid, m.seq, nowUtc()); !r) {
            logLine("push: " + r.error().message);
            markRestUntil_ = Steady::now() + kStoreRest;
            t.storeFailed = declined = true;
        } else {
            marked = *r;
            declined = !marked;  // replaced, deleted or taken meanwhile
        }
        if (declined) window.unlock();
        return !declined;
    };
    post.bodyOut = [&] {
        if (window.owns_lock()) window.unlock();
    };
    post.cancelled = [this] { return stopping_.load(); };
    const PushAnswer answer = postPush(post);
    if (window.owns_lock()) window.unlock();
    if (declined) return t;  // the store holds it as it was

    const int attempts = m.attempts + 1;
    const long code = answer.status;
    const auto backoff = settings_.firstBackoff * (1 << std::min(attempts - 1, 16));
    if (code >= 200 && code < 300) {
        outcomes_.sent.add();
        t.end = endOf(m);
    } else if (code == 404 || code == 410) {
        outcomes_.gone.add();
        waitForWrites();
        if (Status st = deleteEndpoint(db_, m.endpoint); !st) {
            logLine("push: " + st.error().message);
            t.end = endOf(m);
        }
    } else if (code == 429) {
        const auto delay = answer.retryAfter ? std::chrono::milliseconds(*answer.retryAfter) : backoff;
        t.end = retryOrFail(m, attempts, delay);
        // The push service's other messages wait as long, within the budget.
        t.holdPrefix = servicePrefix(m.endpoint);
        t.holdUntilMs = t.end->again ? t.end->nextTryMs : wallMs() + std::min<std::int64_t>(delay.count(), budgetMs());
    } else if (code >= 500) {
        t.end = retryOrFail(m, attempts, backoff);
    } else if (code != 0) {
        outcomes_.failed.add();
        t.end = endOf(m);
    } else if (answer.bodyOut) {
        // No answer, but the push service has the whole message and may
        // deliver it: never sent again.
        outcomes_.unknown.add();
        t.end = endOf(m);
    } else if (stopping_) {
        // Cut off by the stop before its body was out: as it was, for the next start.
        if (marked) t.end = deferred(m, 0);
    } else {
        // Down, refused, or cut before the end of the body: nothing arrived.
        t.end = retryOrFail(m, attempts, backoff);
    }
    return t;
}

}  // namespace vorlane
