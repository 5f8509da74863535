#include "app/route_headers.hpp"

#include <algorithm>
#include <array>

namespace vorlane {

namespace {

constexpr std::array<std::string_view, 3> kHtmxPages = {"/map", "/stats", "/station"};
// Listed one by one: a new /api/ route is open only once someone decides so.
constexpr std::array<std::string_view, 11> kOpenData = {
    "/api/stations", "/api/stats",  "/api/stats/region", "/api/regions",     "/api/station-deltas", "/api/station",
    "/api/near",     "/api/advice", "/api/stats.csv",    "/api/station.csv", "/api/openapi.json"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

bool variesOnHtmx(std::string_view path) { return listed(kHtmxPages, path); }

bool openData(std::string_view path) { return listed(kOpenData, path); }

void addRouteHeaders(const Request& req, Response& resp) {
    // A cache must not hand a fragment to a full navigation, or the reverse.
    if (variesOnHtmx(req.path) && !resp.header("Vary")) resp.setHeader("Vary", "Accept-Encoding, HX-Request");
    if (openData(req.path) && (req.method == "GET" || req.method == "HEAD") &&
        !resp.header("Access-Control-Allow-Origin"))
        resp.setHeader("Access-Control-Allow-Origin", "*");
}

}  // namespace vorlane
