#pragma once
// The map page: the live list and the price changes, embedded as data blocks.
#include "http/message.hpp"
#include "web/params.hpp"
#include "web/sources.hpp"

namespace vorlane {

Response handleMapPage(const Params& p, const Sources& s);

}  // namespace vorlane
