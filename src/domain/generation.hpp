#pragma once
// One published feed generation with what every reader needs of it, built
// once before it is published and never changed after: the parsed list and
// its sorted regions.
#include <memory>
#include <string>
#include <vector>

#include "domain/station.hpp"

namespace vorlane {

struct Generation {
    std::shared_ptr<const StationsResponse> response;
    std::vector<std::string> regions;  // distinct, non-empty, byte order
};

std::shared_ptr<const Generation> makeGeneration(std::shared_ptr<const StationsResponse> response);

}  // namespace vorlane
