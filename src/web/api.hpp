#pragma once
// The JSON API; every method gets the same answer.
#include "http/message.hpp"
#include "web/params.hpp"
#include "web/sources.hpp"

namespace vorlane {

// The live list: 503 until the first successful poll.
Response handleStations(const Sources& s);
Response handleStats(const Params& p, const Sources& s);
Response handleRegionStats(const Params& p, const Sources& s);
Response handleRegions(const Sources& s);
Response handleStationDeltas(const Sources& s);

// The region list of the publication, or read from the store when it does not know it.
Result<std::vector<std::string>> regionsNow(const Sources& s);

}  // namespace vorlane
