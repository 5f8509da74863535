#pragma once
// The 48-hour price changes, computed without reading every row of the
// window: per address only the last row and the first row at or after the
// window start matter, and both are one seek on the (address,
// generated_at) key. The pairs are kept between calls; time passing only
// moves rows out of the window, so a call re-seeks just the addresses whose
// first row fell out, and any write starts over.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "store/deltas.hpp"
#include "store/sqlite_stmt.hpp"

class Db;

// One station_prices row as read back.
struct PriceRow {
    std::string generatedAt;
    double regular = 0;
    double super = 0;
    double diesel = 0;
};

// The change from old to cur, or none (same timestamp text, or a timestamp
// that is not RFC 3339).
std::optional<StationDelta> deltaBetween(const PriceRow& old, const PriceRow& cur);

class DeltaCache {
public:
    // The map for the window starting at `since` (RFC 3339 UTC text).
    Result<DeltaMap> build(Db& db, const std::string& since);

private:
    struct Entry;
    bool fresh(std::uint64_t generation, const std::string& since) const;
    static Status loadAll(sqlite3* conn, Stmt& last, bool hasRow, const std::string& since,
                          std::vector<Entry>& out);
    Status refresh(sqlite3* conn, const std::string& since);
    void keep(std::uint64_t generation, const std::string& since, std::vector<Entry> entries, DeltaMap deltas);

    struct Entry {
        std::string address;
        PriceRow old;  // first row at or after the window start
        PriceRow cur;  // last row
    };

    std::mutex mu_;
    bool valid_ = false;
    std::uint64_t generation_ = 0;
    std::string since_;   // latest window start applied
    std::string minOld_;  // smallest old.generatedAt of entries_
    std::vector<Entry> entries_;  // descending by address
    DeltaMap deltas_;
};

// The fast path for a given window start (buildDeltas passes now − 48 h).
Result<DeltaMap> buildDeltasSince(Db& db, const std::string& since);
// The plain form: every row of the window, ordered by address and time.
// Slow at full size; kept as the reference the fast path is checked and
// measured against.
Result<DeltaMap> scanDeltasSince(Db& db, const std::string& since);
