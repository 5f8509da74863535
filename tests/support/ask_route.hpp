#pragma once
// Asks a route table in-process, as a session would: the redirect of an
// unclean path, else the route's quick form first, then its full handler.
#include <string>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "http/router.hpp"

namespace vorlane {

Response askRoute(const Router& router, const std::string& path, const std::string& query = "",
                  std::vector<std::pair<std::string, std::string>> headers = {});

// The same for a request built whole (method, headers, body, peer).
Response askRequest(const Router& router, Request req);

}  // namespace vorlane
