#include "ingest/poller.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "common/log.hpp"
#include "http/reply.hpp"
#include "http/wire.hpp"
#include "ingest/feed.hpp"
#include "store/record.hpp"

namespace {
constexpr std::chrono::seconds kPollInterval{300};
}

std::shared_ptr<const Generation> makeGeneration(std::shared_ptr<const StationsResponse> response) {
    auto g = std::make_shared<Generation>();
    std::string stations;
    g->encoded = encodeStationList(response->Stations, stations);
    std::string json = stationsResponseJson(response->LastUpdated, stations);
    std::string body = json + "\n";
    // Compressed once here, not per request: the list only changes with a poll.
    g->apiBodyGzip = std::make_shared<const std::string>(gzipBytes(body, 6));
    g->apiBody = std::make_shared<const std::string>(std::move(body));
    g->json = std::make_shared<const std::string>(std::move(json));
    g->stationsJson = std::make_shared<const std::string>(std::move(stations));
    std::set<std::string_view> regions;
    for (const Station& s : response->Stations)
        if (!s.Region.empty()) regions.insert(s.Region);
    g->regions.assign(regions.begin(), regions.end());
    g->response = std::move(response);
    return g;
}

void fetchAndStore(const std::string& feedUrl, LiveCache& cache, Db* db) {
    auto parsed = fetchAndParse(feedUrl);
    if (!parsed) {
        logLine("fetch error: " + parsed.error().message);
        return;
    }
    auto response = std::make_shared<const StationsResponse>(std::move(parsed).value());
    cache.publish(makeGeneration(response));
    if (response->LastUpdated.empty() || !db) return;
    recordFetch(*db, *response);
}

void poller(std::string feedUrl, LiveCache& cache, Db* db) {
    using clock = std::chrono::steady_clock;
    fetchAndStore(feedUrl, cache, db);
    // A fixed grid from the ticker's start; a poll that overruns leaves one
    // tick pending and the other missed ticks are dropped.
    const auto start = clock::now();
    auto next = start + kPollInterval;
    for (;;) {
        std::this_thread::sleep_until(next);
        const auto woke = clock::now();
        fetchAndStore(feedUrl, cache, db);
        next = start + ((woke - start) / kPollInterval + 1) * kPollInterval;
    }
}

Response handleStations(const Request&, const LiveCache& cache) {
    auto g = cache.get();
    if (!g) return textError(503, "data not yet available, please retry shortly");
    if (!g->encoded) return textError(500, "encoding stations");
    Response r;
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "public, max-age=300"}};
    r.sharedBody = g->apiBody;
    if (g->apiBodyGzip && !g->apiBodyGzip->empty()) r.sharedGzip = g->apiBodyGzip;
    return r;
}
