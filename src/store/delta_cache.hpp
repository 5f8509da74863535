#pragma once
// The 48-hour price changes without reading every row of the window. Per
// address only two rows matter: the last one and the first at or after the
// window start. They are kept between calls, and kept exact:
// - time passing only moves rows out of the window, so a call finds new
//   first rows just for the addresses whose first row fell out;
// - a recording says what it wrote (one generation stamp, one prune
//   cut-off), so the next call merges that generation's rows instead of
//   starting over;
// - any other write (a change of the store's write sequence that no
//   recording explains), a write still in flight, or a clock that
//   went back makes the next call read the pairs afresh; so does a cache
//   older than ten minutes, which bounds how long a write from outside this
//   process (which nobody notes) can go unseen.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/station_delta.hpp"
#include "store/sqlite_stmt.hpp"

class Db;

// The window the price changes are taken over.
inline constexpr std::chrono::seconds kDeltaWindow{48 * 3600};

class DeltaCache {
public:
    // The map for the window that starts at `since` (RFC 3339 UTC text).
    Result<std::shared_ptr<const DeltaSnapshot>> build(Db& db, const std::string& since);
    // The kept map when it is exact for this window start and no refresh is
    // under way; never touches the database, never waits.
    std::shared_ptr<const DeltaSnapshot> peek(Db& db, const std::string& since);

    // A recording that committed tells, before its write stops being marked
    // in flight (writeSeq is the odd value it ran under), what it
    // wrote: rows of one generation stamp, and a prune of every row before
    // cutoff (empty when the prune failed).
    void noteRecording(std::uint64_t writeSeq, std::string generatedAt, std::string cutoff);

private:
    struct Rows {
        PriceRow old;  // first row at or after the window start
        PriceRow cur;  // last row
    };
    using Entries = std::map<std::string, Rows>;
    struct Recording {
        std::uint64_t seq;
        std::string generatedAt;
        std::string cutoff;
    };

    bool usable(std::uint64_t seq, const std::string& since) const;
    bool recordingsSince(std::uint64_t seq, std::vector<Recording>& out);
    static Status loadAll(sqlite3* conn, Stmt& last, bool hasRow, const std::string& since, Entries& out);
    Status applyRecordings(sqlite3* conn, const std::vector<Recording>& recordings, const std::string& since);
    static Status findFirstRows(sqlite3* conn, Entries& entries, const std::string& since, const std::string& bound);
    void rebuildDeltas();
    void setMinOld();

    std::mutex mu_;
    bool valid_ = false;
    std::chrono::steady_clock::time_point loadedAt_;
    std::uint64_t seq_ = 0;
    std::string since_;   // latest window start applied
    std::string minOld_;  // smallest old.generatedAt of entries_
    Entries entries_;
    std::shared_ptr<const DeltaSnapshot> deltas_;

    std::mutex logMu_;  // apart from mu_: the writer never waits for a reader
    std::deque<Recording> log_;
};

// The changes over the last 48 hours; the pointer stays the same while
// nothing changed.
Result<std::shared_ptr<const DeltaSnapshot>> buildDeltasShared(Db& db, DeltaCache& cache);
// The kept map when it is still exact, without waiting or reading (else null).
std::shared_ptr<const DeltaSnapshot> peekDeltas(Db& db, DeltaCache& cache);
