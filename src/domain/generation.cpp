/*
 * Sorts and deduplicates a parsed feed's region names through a set of views, copying them into
 * strings only at the end.
 */
#include "domain/generation.hpp"

#include <set>
#include <string_view>

namespace vorlane {

std::shared_ptr<const Generation> makeGeneration(std::shared_ptr<const StationsResponse> response) {
    auto g = std::make_shared<Generation>();
    std::set<std::string_view> regions;
    for (const Station& s : response->Stations)
        if (!s.Region.empty()) regions.insert(s.Region);
    g->regions.assign(regions.begin(), regions.end());
    // Moved last, since the loop above reads through it.
    g->response = std::move(response);
    return g;
}

}  // namespace vorlane
