#include "app/poll.hpp"

#include <exception>

#include "common/log.hpp"
#include "ingest/feed.hpp"
#include "ingest/poll_schedule.hpp"
#include "store/record.hpp"

void pollOnce(Services& services, const std::string& feedUrl) {
    auto parsed = fetchAndParse(feedUrl);
    if (!parsed) {
        logLine("fetch error: " + parsed.error().message);
        return;
    }
    auto response = std::make_shared<const StationsResponse>(std::move(parsed).value());
    // Encoded and compressed before anyone can see it.
    services.live.publish(makeGeneration(response));
    if (response->LastUpdated.empty() || !services.db) return;
    recordFetch(*services.db, *response, [&services](const RecordedWrite& w) {
        services.deltas.noteRecording(w.writeSeq, w.generatedAt, w.cutoff);
    });
}

void guardedPoll(const std::function<void()>& poll) {
    try {
        poll();
    } catch (const std::exception& e) {
        logLine(std::string("poll error: ") + e.what());
    } catch (...) {
        logLine("poll error: unknown exception");
    }
}

void runPoller(Services& services, std::string feedUrl) {
    runOnSchedule(kPollInterval, [&] { guardedPoll([&] { pollOnce(services, feedUrl); }); });
}
