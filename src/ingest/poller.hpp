#pragma once
// The live station cache and the background poll.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "http/wire.hpp"
#include "ingest/station.hpp"

class Db;

// One published generation with what every reader needs of it, built once
// at publish time: the station list JSON, the "/api/stations" body (its gzip
// form made on the first request that wants it), the sorted regions.
struct Generation {
    std::shared_ptr<const StationsResponse> response;
    std::shared_ptr<const std::string> apiBody;       // the response JSON + "\n"
    std::string_view stationsJson;                    // its station array (or null), inside apiBody
    std::shared_ptr<const LazyGzip> apiBodyGzip;      // gzip of apiBody, on demand
    std::vector<std::string> regions;                // distinct, non-empty, byte order
    bool encoded = true;                             // false: stations not encodable
};

class LiveCache {
public:
    std::shared_ptr<const Generation> get() const {
        std::shared_lock lock(mu_);
        return current_;
    }
    void publish(std::shared_ptr<const Generation> g) {
        std::unique_lock lock(mu_);
        current_.swap(g);
    }

private:
    mutable std::shared_mutex mu_;
    std::shared_ptr<const Generation> current_;
};

std::shared_ptr<const Generation> makeGeneration(std::shared_ptr<const StationsResponse> response);

// One poll: fetch, publish, record when the generation has a timestamp.
void fetchAndStore(const std::string& feedUrl, LiveCache& cache, Db* db);
// Never returns: one poll at once, then one per tick of a 300 s ticker.
[[noreturn]] void poller(std::string feedUrl, LiveCache& cache, Db* db);

Response handleStations(const Request& req, const LiveCache& cache);
