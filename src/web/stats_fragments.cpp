#include "web/stats_fragments.hpp"

#include <optional>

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

Response StatsFragments::once(const std::string& key, std::uint64_t writeSeq, const std::string& windowStart,
                              const Build& build) {
    std::optional<Response> own;  // this caller's build, when it made one
    std::string oldest;
    auto kept = flights_.get(
        key, writeSeq,
        [&]() -> SingleFlight<Built>::Value {
            own = build(oldest);
            if (own->status != 200) return Error{"not kept"};
            return std::make_shared<const Built>(Built{*own, oldest});
        },
        // Rows leave a window only from its start; anything else is a write.
        [&windowStart](const Built& b) { return b.oldest.empty() || b.oldest >= windowStart; });
    if (kept) return (*kept)->response;
    if (own) return std::move(*own);
    return build(oldest);
}
