/*
 * Runs a request through a router's selection and handlers without a socket; askRoute only
 * assembles a GET and leaves the rest to askRequest.
 */
#include "support/ask_route.hpp"

namespace vorlane {

Response askRoute(const Router& router, const std::string& path, const std::string& query,
                  std::vector<std::pair<std::string, std::string>> headers) {
    Request req;
    req.method = "GET";
    req.path = path;
    req.query = query;
    req.headers = std::move(headers);
    return askRequest(router, std::move(req));
}

Response askRequest(const Router& router, Request req) {
    // Path /a with query x=1 gives the target /a?x=1; a target already set is kept.
    if (req.target.empty()) req.target = req.query.empty() ? req.path : req.path + "?" + req.query;
    Response redirect;
    const Route* route = router.select(req, redirect);
    if (!route) return redirect;
    if (route->fast)
        if (auto quick = route->fast(req)) return *quick;
    return route->handler(req);
}

}  // namespace vorlane
