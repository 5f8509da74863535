#include "web/stats_fragments.hpp"

namespace {
// Only periods of real regions with long histories get here; this bounds odd region texts.
constexpr std::size_t kMaxEntries = 64;
}  // namespace

std::shared_ptr<const StatsFragments::Entry> StatsFragments::find(const std::string& key, std::uint64_t writeSeq,
                                                                  const std::string& oldest, const Templates* tmpl) {
    if (writeSeq % 2 != 0) return nullptr;
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    const auto& e = it->second;
    return e->writeSeq == writeSeq && e->oldest == oldest && e->tmpl == tmpl ? e : nullptr;
}

void StatsFragments::keep(const std::string& key, std::shared_ptr<const Entry> entry) {
    if (entry->writeSeq % 2 != 0) return;
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries && !entries_.count(key)) entries_.clear();
    entries_[key] = std::move(entry);
}

std::shared_ptr<const StatsFragments::Shell> StatsFragments::findShell(bool fragment, const Regions* regions,
                                                                       const Templates* tmpl) {
    std::lock_guard lock(mu_);
    const auto& s = shells_[fragment];
    return s && s->regions.get() == regions && s->tmpl == tmpl ? s : nullptr;
}

void StatsFragments::keepShell(bool fragment, std::shared_ptr<const Shell> shell) {
    std::lock_guard lock(mu_);
    shells_[fragment] = std::move(shell);
}
