/*
 * Chooses between what the publication already holds and what must be fetched for this request.
 */
#include "web/sources.hpp"

#include "common/timefmt.hpp"
#include "web/params.hpp"

namespace vorlane {

std::chrono::system_clock::time_point changesHeldUntil(const PriceChanges& c) {
    return heldWhileIn(c.oldest, kDeltaWindow);
}

Result<std::shared_ptr<const PriceChanges>> changesNow(const Sources& s) {
    // At the held-until time itself the published changes no longer count, and the delta cache is
    // asked.
    if (const auto& published = s.pub->changes; published && s.now < changesHeldUntil(*published)) return published;
    return priceChangesAt(s.db, s.deltas, s.now);
}

std::shared_ptr<const AdviceAnswers> adviceNow(const Sources& s) { return s.advice ? s.advice() : nullptr; }

}  // namespace vorlane
