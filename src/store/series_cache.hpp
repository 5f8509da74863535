#pragma once
// Aggregate series kept between requests. A series only changes when a
// recording commits or when time moves its oldest rows out of the window,
// and the latter only drops rows from its start; so a request that finds
// the table unchanged answers from the kept rows and their JSON.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/shared_bytes.hpp"
#include "common/single_flight.hpp"
#include "domain/snapshot.hpp"

// Series up to this many rows are kept between requests and held as
// records; longer ones (years of history) are written once as JSON and only
// their newest kSeriesTailRows records are held (what the pages show).
inline constexpr std::size_t kSeriesKeptRows = 20000;
inline constexpr std::size_t kSeriesTailRows = 10;

struct SnapshotSeries {
    std::vector<Snapshot> rows;        // oldest first; only the newest ones when not complete
    std::shared_ptr<const SharedBytes> body;  // {"snapshots":[...]|null} and a line feed
    std::vector<std::size_t> starts;   // where each row's JSON begins in body (complete series)
    bool encoded = true;               // false: a value could not be written as JSON
    bool complete = true;              // rows holds every row of the series
    std::string_view json() const;     // the array, or null
};

// All-history series kept between recordings, in bytes: two of the longest
// (a year of fleet or region aggregates is 22 to 26 MB of JSON).
inline constexpr std::size_t kAllTimeKeptBytes = std::size_t(64) << 20;

class SeriesCache {
public:
    using Built = Result<std::shared_ptr<const SnapshotSeries>>;

    // The all-history series of a region ("" for the fleet) at the store's
    // write sequence: one build, shared by everyone who asks meanwhile, kept
    // until a recording changes the sequence, however long it is.
    Built allTime(const std::string& region, std::uint64_t writeSeq, const std::function<Built()>& build);
    // How many all-history series have been built (tests, benchmarks).
    std::uint64_t allTimeBuilds() const { return allTime_.builds(); }

    struct Entry {
        std::uint64_t writeSeq = 0;  // of the store when the rows were read
        std::string since;  // window start the rows were read for; empty: all history
        std::shared_ptr<const SnapshotSeries> series;
    };
    // The kept series for the key, cut to the window, when still exact.
    std::shared_ptr<const SnapshotSeries> find(const std::string& key, std::uint64_t writeSeq,
                                               const std::string& since, bool allTime);
    void keep(const std::string& key, Entry entry);

private:
    std::mutex mu_;
    std::map<std::string, Entry> entries_;
    SingleFlight<SnapshotSeries> allTime_{kAllTimeKeptBytes, seriesBytes};

    static std::size_t seriesBytes(const SnapshotSeries& s);
};

std::shared_ptr<const SnapshotSeries> makeSeries(std::vector<Snapshot> rows);

// Builds a series row by row, straight into its JSON. Past `keepRows` rows
// only the newest `tailRows` records are kept (years of history are written
// once and not held as records), and the series is marked not complete.
class SeriesBuilder {
public:
    SeriesBuilder(std::size_t keepRows, std::size_t tailRows);
    void add(Snapshot row);
    std::shared_ptr<const SnapshotSeries> finish();

private:
    std::shared_ptr<SnapshotSeries> s_;
    std::string body_;
    std::size_t keepRows_, tailRows_, count_ = 0;
};
