#pragma once
// The statistics page: its shell (the region list) and its content
// fragment (one period and region).
#include "http/message.hpp"
#include "web/params.hpp"
#include "web/sources.hpp"

namespace vorlane {

Response handleStatsPage(const Params& p, const Sources& s);
Response handleStatsContent(const Params& p, const Sources& s);

}  // namespace vorlane
