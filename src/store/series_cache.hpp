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
#include <semaphore>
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
    std::string since;                 // the window start it was read for; empty: all history
    std::string first;                 // generated_at of its oldest row; empty: no row
    std::string_view json() const;     // the array, or null
    // Still the exact answer for a window starting at `start`: no row of it
    // has left the window, and none before its own start has come in.
    bool exactFrom(const std::string& start) const { return since <= start && (first.empty() || first >= start); }
};

// Series shared while one is built and kept between recordings, in bytes:
// about four of the longest (a year of fleet or region aggregates is 22 to
// 26 MB of JSON).
inline constexpr std::size_t kSharedSeriesBytes = std::size_t(96) << 20;

// Reads of a series from the store at once, at most: each holds its rows
// and JSON while it runs (about 50 MB for a year of aggregates, five times
// that for five years), so clients asking for many distinct long windows at
// once wait here instead of making memory grow with their number.
inline constexpr std::ptrdiff_t kSeriesReadsAtOnce = 2;

class SeriesCache {
public:
    using Built = Result<std::shared_ptr<const SnapshotSeries>>;

    // Runs `read` once fewer than kSeriesReadsAtOnce others are running.
    template <class Read>
    auto gatedRead(Read&& read) -> decltype(read()) {
        reads_.acquire();
        struct Release {
            std::counting_semaphore<kSeriesReadsAtOnce>& slots;
            ~Release() { slots.release(); }
        } release{reads_};
        return read();
    }

    // The series for the key at the store's write sequence, exact for a
    // window from `since` (empty: all history): one build, shared by everyone
    // who asks meanwhile, kept until a recording changes the sequence or the
    // window start passes its oldest row, however long it is.
    Built shared(const std::string& key, std::uint64_t writeSeq, const std::string& since,
                 const std::function<Built()>& build);
    // How many such series have been built (tests, benchmarks).
    std::uint64_t sharedBuilds() const { return shared_.builds(); }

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
    SingleFlight<SnapshotSeries> shared_{kSharedSeriesBytes, seriesBytes};
    std::counting_semaphore<kSeriesReadsAtOnce> reads_{kSeriesReadsAtOnce};

    static std::size_t seriesBytes(const SnapshotSeries& s);
};

std::shared_ptr<const SnapshotSeries> makeSeries(std::vector<Snapshot> rows);

// Builds a series row by row, straight into its JSON. Past `keepRows` rows
// only the newest `tailRows` records are kept (years of history are written
// once and not held as records), and the series is marked not complete.
class SeriesBuilder {
public:
    // `since`: the window start the rows are read for (empty: all history).
    SeriesBuilder(std::size_t keepRows, std::size_t tailRows, std::string since = {});
    void add(Snapshot row);
    std::shared_ptr<const SnapshotSeries> finish();

private:
    std::shared_ptr<SnapshotSeries> s_;
    std::string body_;
    std::size_t keepRows_, tailRows_, count_ = 0;
};
