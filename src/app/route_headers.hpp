#pragma once
// Headers that follow from a route rather than from its handler: which
// request headers its answer depends on, and who may read it from another
// site.
#include <string_view>

#include "http/message.hpp"

namespace vorlane {

// The pages that answer a fragment or a whole page by HX-Request.
bool variesOnHtmx(std::string_view path);
// The read-only JSON routes any site may read: open data.
bool openData(std::string_view path);

// Vary: Accept-Encoding, HX-Request on the pages above; Access-Control-
// Allow-Origin: * on GET and HEAD answers of the open-data routes. Never on
// anything else (pages, alerts, anything that changes state).
void addRouteHeaders(const Request& req, Response& resp);

}  // namespace vorlane
