/*
 * Maps a request path to a Route in a fixed order: clean-path redirect, exact match, longest
 * prefix, fallback. Registration fills the tables and ties each pattern to a RouteStats entry, and
 * select only reads them. Registration has to be finished before requests are served, because
 * select takes no lock and returns pointers into these tables.
 */
#include "http/router.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <vector>

#include "http/reply.hpp"

namespace vorlane {

namespace {
// What a path segment may hold unescaped, plus the separator.
constexpr auto kPathChars = boost::urls::pchars + boost::urls::grammar::lut_chars('/');
}  // namespace

std::string cleanPath(std::string_view p) {
    if (p.empty()) return "/";
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a" and the
            // result never climbs above the root.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    out.reserve(p.size() + 1);
    for (std::string_view seg : parts) out.append("/").append(seg);
    if (out.empty()) return "/";
    // Only a final '/' in the input counts: "/a/b/../" gives "/a/", but "/a/b/.." gives "/a".
    if (p.back() == '/') out.push_back('/');
    return out;
}

std::shared_ptr<RouteStats> Router::statsFor(const std::string& pattern) {
    // A pattern registered again gets its existing counters back, so the table holds one entry per
    // name.
    for (const auto& [name, stats] : stats_->routes)
        if (name == pattern) return stats;
    auto stats = std::make_shared<RouteStats>();
    stats_->routes.emplace_back(pattern, stats);
    return stats;
}

void Router::handle(std::string path, Handler h, Runs runs, FastHandler fast) {
    // Taken before path is moved from in the next statement. Registering the same path again
    // replaces the route but keeps its counts.
    auto stats = statsFor(path);
    exact_[std::move(path)] = Route{std::move(h), runs, std::move(fast), std::move(stats)};
}

void Router::handlePrefix(std::string prefix, Handler h, Runs runs) {
    auto stats = statsFor(prefix);
    Route r{std::move(h), runs, {}, std::move(stats)};
    auto at = prefixes_.begin();
    while (at != prefixes_.end() && at->first.size() >= prefix.size()) ++at;
    // Placed after all prefixes at least as long, so the first hit in select is the longest. For a
    // prefix registered twice, the earlier one therefore wins.
    prefixes_.emplace(at, std::move(prefix), std::move(r));
}

void Router::fallback(Handler h, Runs runs) { fallback_ = Route{std::move(h), runs, {}, statsFor("/")}; }

const Route* Router::select(const Request& req, Response& redirectOut) const {
    std::string clean = cleanPath(req.path);
    if (clean != req.path) {
        // Built by hand: a URL object would write the bare path "/" as "/./",
        // itself unclean, and send the client round in a loop.
        std::string location = boost::urls::encode(clean, kPathChars);
        // The query is still encoded and is appended untouched: "/a//b" with "x=1" redirects to
        // "/a/b?x=1".
        if (!req.query.empty()) location.append("?").append(req.query);
        redirectOut = redirect(301, std::move(location));
        return nullptr;
    }
    auto it = exact_.find(req.path);
    if (it != exact_.end()) return &it->second;
    // The path must be longer than the prefix, so "/api/alerts/" itself falls through to the
    // fallback unless it has an exact route.
    for (const auto& [prefix, route] : prefixes_)
        if (req.path.size() > prefix.size() && req.path.starts_with(prefix)) return &route;
    return &fallback_;
}

}  // namespace vorlane
