#pragma once
// All-history statistics fragments whose chart is summarised, kept per
// region until the next write: rebuilding one reads and folds every
// aggregate ever recorded, and the answer is the same for everyone until a
// recording changes it. One build per distinct answer, with its gzip form
// made once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/shared_bytes.hpp"

struct Templates;

class StatsFragments {
public:
    struct Entry {
        std::uint64_t writeSeq = 0;  // write sequence number the page was built at (even)
        const Templates* tmpl = nullptr;
        std::shared_ptr<const SharedBytes> html;
    };

    std::shared_ptr<const Entry> find(const std::string& region, std::uint64_t writeSeq, const Templates* tmpl);
    // Kept unless built while a write was in flight.
    void keep(const std::string& region, std::shared_ptr<const Entry> entry);

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<const Entry>> entries_;
};
