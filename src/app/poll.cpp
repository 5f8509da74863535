#include "app/poll.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include "app/alert_check.hpp"
#include "app/publish.hpp"
#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "ingest/feed.hpp"
#include "ingest/poll_schedule.hpp"
#include "store/record.hpp"

namespace vorlane {

namespace {
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
// Alerts that sent nothing for a year go.
constexpr std::chrono::seconds kAlertIdle{365 * 24 * 3600};

// The alerts against the generation just recorded; the sender is woken
// for what they decided and sends apart, so the poll never waits on it.
void checkAlertsAfterRecording(Services& services, const StationsResponse& response) {
    if (services.pushPublicKey.empty()) return;  // alerts unavailable: nothing to check
    if (auto pruned = pruneIdleAlerts(*services.db, nowUtcMinus(kAlertIdle)); !pruned)
        logLine("alerts: " + pruned.error().message);
    auto checked = checkAlerts(*services.db, response);
    if (!checked) {
        logLine("alerts: " + checked.error().message);
        return;
    }
    services.alertsStored = static_cast<std::int64_t>(checked->alerts);
    if (checked->fired && services.push) services.push->wake();
}
}  // namespace

void pollOnce(Services& services, const std::string& feedUrl) {
    PollStats& stats = services.poll;
    const auto started = Steady::now();
    auto parsed = fetchAndParse(feedUrl);
    if (!parsed) {
        std::string line = "fetch error: " + parsed.error().message;
        logLine(line);
        stats.observePoll(Steady::now() - started);
        stats.noteFailure(Wall::now(), std::move(line));
        return;
    }
    auto response = std::make_shared<const StationsResponse>(std::move(parsed).value());
    // Encoded and compressed before anyone can see it; served before the
    // recording, which never holds the live list back.
    publishLive(services, makeGeneration(response));
    if (!response->LastUpdated.empty() && services.db) {
        {
            // The alert sender's writes wait: the recording never queues behind them.
            PushWritesHeld held(services.push.get());
            const auto recording = Steady::now();
            const RecordedWrite written = recordFetch(*services.db, *response);
            stats.observeRecording(Steady::now() - recording);
            publishRecording(services, written);
            // One line per recording, however many rows failed.
            std::optional<std::string> failed;
            if (!written) {
                failed = "db recording failed: " + written.status.error().message;
                logLine(*failed);
            }
            stats.noteRecording(std::move(failed));
            checkAlertsAfterRecording(services, *response);
        }
        // Once per recording, before anyone asks: a year of history takes a while to read.
        (void)services.advice.currentOrNull(*services.db, *services.publication.get());
    }
    // Durations first: whoever sees the poll's end sees its figures.
    stats.observePoll(Steady::now() - started);
    stats.noteSuccess(Wall::now());
}

std::optional<std::string> guardedPoll(const std::function<void()>& poll) {
    std::string line;
    try {
        poll();
        return std::nullopt;
    } catch (const std::exception& e) {
        line = std::string("poll error: ") + e.what();
    } catch (...) {
        line = "poll error: unknown exception";
    }
    logLine(line);
    return line;
}

void runPoller(Services& services, std::string feedUrl) {
    runOnSchedule(kPollInterval, [&] {
        if (auto failed = guardedPoll([&] { pollOnce(services, feedUrl); }))
            services.poll.noteFailure(Wall::now(), std::move(*failed));
    });
}

}  // namespace vorlane
