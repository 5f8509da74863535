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
    std::string body = stationsResponseJson(response->LastUpdated, stations);
    body.push_back('\n');
    // Compressed at most once per generation, not per request, and off the
    // poll's path.
    g->apiBodyGzip = std::make_shared<const LazyGzip>();
    g->apiBody = std::make_shared<const std::string>(std::move(body));
    // The list is the response's last member: "...,"stations":<list>}\n".
    g->stationsJson = std::string_view(*g->apiBody).substr(g->apiBody->size() - 2 - stations.size(), stations.size());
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
    auto generation = makeGeneration(response);
    cache.publish(generation);
    if (!response->LastUpdated.empty() && db) recordFetch(*db, *response);
    // After the recording, so it waits for nothing: the compressed list is
    // ready before most clients ask for it.
    generation->apiBodyGzip->of(*generation->apiBody);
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

Response handleStations(const Request& req, const LiveCache& cache) {
    auto g = cache.get();
    if (!g) return textError(503, "data not yet available, please retry shortly");
    if (!g->encoded) return textError(500, "encoding stations");
    Response r;
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "public, max-age=300"}};
    r.sharedBody = g->apiBody;
    if (g->apiBodyGzip && acceptsGzip(req))
        if (const auto& gz = g->apiBodyGzip->of(*g->apiBody); gz && !gz->empty()) r.sharedGzip = gz;
    return r;
}
