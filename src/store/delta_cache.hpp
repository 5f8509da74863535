#pragma once
// The 48-hour price changes without reading every row of the window. Per
// address only two rows matter: the last one and the first at or after the
// window start. They are kept between calls, and kept exact:
// - time passing only moves rows out of the window, so a call finds new
//   first rows just for the addresses whose first row fell out;
// - the poll says what each recording wrote (one generation stamp, one
//   prune cut-off), so the next call merges that generation's rows instead
//   of starting over;
// - a write whose effect is unknown, or a window start that went back (the
//   clock moved), makes the next call read the pairs afresh.
// The poll is the only writer: a write from outside the process goes
// unseen until one of those.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/station_delta.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

class Db;

// The window the price changes are taken over.
inline constexpr std::chrono::seconds kDeltaWindow{48 * 3600};

class DeltaCache {
public:
    // The changes for the window that starts at `since` (RFC 3339 UTC text).
    Result<std::shared_ptr<const PriceChanges>> at(Db& db, const std::string& since);

    // A recording committed rows of one generation stamp and, unless
    // cutoff is empty, pruned every row before it. Merged by the next call.
    void noteRecording(std::string generatedAt, std::string cutoff);
    // A write whose effect is unknown: the next call reads every pair again.
    void forget();

private:
    struct Rows {
        PriceRow old;  // first row at or after the window start
        PriceRow cur;  // last row
    };
    using Entries = std::map<std::string, Rows>;
    struct Recording {
        std::string generatedAt;
        std::string cutoff;
    };

    static Status loadAll(sqlite3* conn, Stmt& last, bool hasRow, const std::string& since, Entries& out);
    Status applyRecordings(sqlite3* conn, const std::vector<Recording>& recordings, const std::string& since);
    static Status findFirstRows(sqlite3* conn, Entries& entries, const std::string& since, const std::string& bound);
    void rebuild();

    std::mutex mu_;
    bool valid_ = false;
    std::string since_;   // latest window start applied
    std::string minOld_;  // smallest old.generatedAt of entries_
    Entries entries_;
    std::shared_ptr<const PriceChanges> changes_;

    std::mutex noteMu_;  // apart from mu_: the poll never waits for a reader
    std::vector<Recording> pending_;
    bool forget_ = false;
};

// The changes over the 48 hours before `now`.
Result<std::shared_ptr<const PriceChanges>> priceChangesAt(Db& db, DeltaCache& cache,
                                                           std::chrono::system_clock::time_point now);

}  // namespace vorlane
