#include "web/stats_fragments.hpp"

namespace {
// Only regions with long histories get here; this bounds odd region texts.
constexpr std::size_t kMaxEntries = 64;
}  // namespace

std::shared_ptr<const StatsFragments::Entry> StatsFragments::find(const std::string& region,
                                                                  std::uint64_t writeSeq, const Templates* tmpl) {
    if (writeSeq % 2 != 0) return nullptr;
    std::lock_guard lock(mu_);
    auto it = entries_.find(region);
    if (it == entries_.end()) return nullptr;
    const auto& e = it->second;
    return e->writeSeq == writeSeq && e->tmpl == tmpl ? e : nullptr;
}

void StatsFragments::keep(const std::string& region, std::shared_ptr<const Entry> entry) {
    if (entry->writeSeq % 2 != 0) return;
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries && !entries_.count(region)) entries_.clear();
    entries_[region] = std::move(entry);
}
