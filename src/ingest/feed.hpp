#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "domain/station.hpp"

namespace vorlane {

inline constexpr const char* kDefaultFeedUrl = "https://regieessencequebec.ca/stations.geojson.gz";

// Downloads, inflates and decodes the feed as bytes arrive.
Result<StationsResponse> fetchAndParse(const std::string& feedUrl);

// Decodes an already downloaded gzip body the same way (tests, fuzzing).
Result<StationsResponse> parseFeedBody(std::string_view gzipBody);

// Tests only: shortens the overall fetch time-out (0 restores 30 s).
void setFetchTimeoutForTests(std::chrono::milliseconds timeout);

}  // namespace vorlane
