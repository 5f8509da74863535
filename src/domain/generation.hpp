#pragma once
// One published feed generation with what every reader needs of it, built
// once before it is published and never changed after: the parsed list, the
// "/api/stations" body with its gzip form, the sorted regions.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/shared_bytes.hpp"
#include "domain/station.hpp"

namespace vorlane {

struct Generation {
    std::shared_ptr<const StationsResponse> response;
    std::shared_ptr<const SharedBytes> apiBody;  // the response JSON + "\n"
    std::string_view stationsJson;               // its station array (or null), inside apiBody
    std::vector<std::string> regions;            // distinct, non-empty, byte order
    bool encoded = true;                         // false: stations not encodable
};

// Encodes the list and compresses its body: the work is done once, by the
// poll, before any client can ask.
std::shared_ptr<const Generation> makeGeneration(std::shared_ptr<const StationsResponse> response);

}  // namespace vorlane
