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
}  // namespace

PushSender::PushSender(Db& db, P256Key vapid, PushSettings settings)
    : db_(db), vapid_(std::move(vapid)), settings_(std::move(settings)) {
    settings_.workers = std::max(1u, settings_.workers);
    threads_.emplace_back([this] { dispatch(); });
    for (unsigned i = 0; i < settings_.workers; ++i) threads_.emplace_back([this] { work(); });
}

PushSender::~PushSender() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    dispatchCv_.notify_all();
    workCv_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void PushSender::wake() {
    {
        std::lock_guard lock(mu_);
        pending_ = true;
    }
    dispatchCv_.notify_one();
}

bool PushSender::idleLocked() const { return !pending_ && busy_ == 0 && ready_.empty() && waiting_.empty(); }

bool PushSender::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return idleCv_.wait_for(lock, timeout, [this] { return idleLocked(); });
}

void PushSender::dispatch() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        const auto now = Steady::now();
        const unsigned taken = busy_ + static_cast<unsigned>(ready_.size());
        const unsigned free = taken < settings_.workers ? settings_.workers - taken : 0;
        // Retries that are due go first, as far as workers are free.
        std::sort(waiting_.begin(), waiting_.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
        unsigned handed = 0;
        while (handed < free && !waiting_.empty() && waiting_.front().due <= now) {
            ready_.push_back(std::move(waiting_.front()));
            waiting_.erase(waiting_.begin());
            ++handed;
        }
        // Claims come a few workers' worth at a time: each is a write
        // transaction, and a claim per message would make the store the
        // pace of sending (and hold up the poll's recording).
        const unsigned batch = std::max(1u, settings_.workers / 4);
        bool claimFailed = false;
        if (handed < free && pending_ && (free - handed >= batch || taken == 0)) {
            const std::size_t want = free - handed;
            lock.unlock();
            auto claimed = claimPushJobs(db_, want, nowUtc());
            lock.lock();
            if (!claimed) {
                logLine("push: " + claimed.error().message);
                claimFailed = true;
            } else {
                if (claimed->size() < want) pending_ = false;
                for (PushJob& j : claimed.value()) {
                    Job job;
                    job.job = std::move(j);
                    job.first = Steady::now();
                    ready_.push_back(std::move(job));
                    ++handed;
                }
            }
        }
        if (handed) workCv_.notify_all();
        if (idleLocked()) idleCv_.notify_all();
        if (stop_) break;
        // Round again at once while there is more to claim and room for
        // it; else sleep until woken (new messages, a worker free) or the
        // next retry is due. A failed claim is tried again a second later.
        const unsigned nowTaken = busy_ + static_cast<unsigned>(ready_.size());
        if (pending_ && !claimFailed && (nowTaken == 0 || nowTaken + batch <= settings_.workers)) continue;
        auto wakeAt = Steady::now() + std::chrono::seconds(1);
        if (!waiting_.empty())
            wakeAt =
                std::min(wakeAt, std::min_element(waiting_.begin(), waiting_.end(), [](const Job& a, const Job& b) {
                                     return a.due < b.due;
                                 })->due);
        dispatchCv_.wait_until(lock, wakeAt);
    }
}

void PushSender::work() {
    std::unique_lock lock(mu_);
    for (;;) {
        workCv_.wait(lock, [this] { return stop_ || !ready_.empty(); });
        if (stop_) return;
        Job job = std::move(ready_.front());
        ready_.pop_front();
        ++busy_;
        lock.unlock();
        send(std::move(job));
        lock.lock();
        --busy_;
        dispatchCv_.notify_one();
        if (idleLocked()) idleCv_.notify_all();
    }
}

void PushSender::retryOrFail(Job job, std::chrono::milliseconds delay) {
    const auto now = Steady::now();
    const bool inBudget = now + delay - job.first <= settings_.retryBudget;
    std::lock_guard lock(mu_);
    if (job.attempts >= settings_.maxAttempts || !inBudget || waiting_.size() >= settings_.maxWaiting || stop_) {
        outcomes_.failed.add();
        return;
    }
    outcomes_.retried.add();
    job.due = now + delay;
    waiting_.push_back(std::move(job));
}

void PushSender::send(Job job) {
    ++job.attempts;
    const PushJob& j = job.job;
    // Checked again at each send: the name may point elsewhere by now.
    auto target = checkPushEndpoint(j.endpoint, settings_.allowedPrefixes, settings_.resolve);
    if (!target) {
        outcomes_.refused.add();
        return;
    }
    auto p256dh = decodeBase64Url(j.p256dh);
    auto auth = decodeBase64Url(j.auth);
    Result<std::string> body = Error{"bad stored keys"};
    if (p256dh && auth) body = encryptPushMessage(j.payload, *p256dh, *auth);
    const auto expires = std::chrono::system_clock::now() + kJwtLifetime;
    auto authorization =
        vapidAuthorization(vapid_, target->origin, settings_.contact,
                           std::chrono::duration_cast<std::chrono::seconds>(expires.time_since_epoch()).count());
    if (!body || !authorization) {
        logLine("push: " + (body ? authorization.error().message : body.error().message));
        outcomes_.failed.add();
        return;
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
    PushAnswer answer = postPush(post);

    const long code = answer.status;
    if (code >= 200 && code < 300) {
        outcomes_.sent.add();
    } else if (code == 404 || code == 410) {
        if (Status st = deleteEndpoint(db_, j.endpoint); !st) logLine("push: " + st.error().message);
        outcomes_.gone.add();
    } else if (code == 429) {
        auto delay = answer.retryAfter ? std::chrono::milliseconds(*answer.retryAfter)
                                       : settings_.firstBackoff * (1 << (job.attempts - 1));
        retryOrFail(std::move(job), delay);
    } else if (code == 0 || code >= 500) {
        retryOrFail(std::move(job), settings_.firstBackoff * (1 << (job.attempts - 1)));
    } else {
        outcomes_.failed.add();
    }
}

}  // namespace vorlane
