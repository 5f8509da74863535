#pragma once
// Every recorded region and its JSON, kept in memory. The list only grows
// when a recording adds a region, and reading it from the table means a
// scan of every region row ever written (millions after a year), so it is
// read once and then merged with what each recording commits.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/shared_bytes.hpp"

class Db;

struct Regions {
    std::vector<std::string> names;  // ascending by bytes
    std::shared_ptr<const SharedBytes> body;  // the JSON array (null when empty) and a line feed
};

class RegionList {
public:
    // The list as of the database's current write sequence number. Reads
    // the table only when no list matches it: at start, after a write that
    // was not a recording told about here, or after a recording that failed.
    Result<std::shared_ptr<const Regions>> get(Db& db);
    // The same when a kept list matches, without reading; else null.
    std::shared_ptr<const Regions> peek(const Db& db);

    // A recording running under write sequence number `writeSeq` (odd) has
    // committed rows for these regions. The list carries over to the end
    // of that write when it matched the database just before it.
    void noteRecording(std::uint64_t writeSeq, const std::vector<std::string>& regions);

private:
    std::mutex mu_;         // guards the fields below
    std::mutex loadMu_;     // one table read at a time
    std::shared_ptr<const Regions> list_;
    std::uint64_t seq_ = 0;  // the write sequence number list_ matches
};

// The list with its JSON answer written.
std::shared_ptr<const Regions> makeRegions(std::vector<std::string> names);
