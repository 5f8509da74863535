#pragma once
// What one poll publishes, all at once and never changed after: every
// answer is a function of a publication, the request's parameters and,
// where a window or an elapsed time is shown, the request's time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "domain/generation.hpp"
#include "domain/station_delta.hpp"

namespace vorlane {

struct Publication {
    // Advances only when the stored rows or the live list changed, so an
    // answer kept under a number holds while that number is current.
    std::uint64_t number = 0;
    std::shared_ptr<const Generation> live;                   // null before the first poll
    std::shared_ptr<const PriceChanges> changes;              // the 48 hours at publishing; null: not read
    std::shared_ptr<const std::vector<std::string>> regions;  // every recorded region; null: unknown
    std::string feedTime;                                     // the feed's own stamp; empty before the first poll
};

}  // namespace vorlane
