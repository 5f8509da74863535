#pragma once
// Exact paths plus a catch-all; unclean paths are redirected (301) to their
// cleaned form before any handler runs. No route is bound to a method.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/message.hpp"
#include "http/route_stats.hpp"

namespace vorlane {

using Handler = std::function<Response(const Request&)>;

// Where a handler runs: on the connection's own thread when it never waits
// (cached bytes, built-in files), on the handler pool when it may block
// (database queries, page rendering), or on a small pool apart when what it
// costs is the client's choice (a series of any length): a burst of those
// waits there and leaves the handler pool to everyone else. Compression is
// never the handler's: the session does it, off the connection's thread.
enum class Runs { onConnection, onPool, apart };

// A handler's quick form: an answer from what is at hand, or nothing when
// the full handler must run (on the pool).
using FastHandler = std::function<std::optional<Response>(const Request&)>;

struct Route {
    Handler handler;
    Runs runs = Runs::onPool;
    FastHandler fast;                   // tried first on the connection's thread, when set
    std::shared_ptr<RouteStats> stats;  // what the session counts for it
};

class Router {
public:
    // `fast`, when set, is tried first on the connection's thread.
    void handle(std::string path, Handler h, Runs runs = Runs::onPool, FastHandler fast = {});
    // Every path under the prefix ("/api/alerts/" takes "/api/alerts/x")
    // that no exact route takes; the longest prefix wins.
    void handlePrefix(std::string prefix, Handler h, Runs runs = Runs::onPool);
    // The "/" pattern: every path no other route takes.
    void fallback(Handler h, Runs runs = Runs::onConnection);

    // The route for a request, or the redirect when its path is not clean.
    // `redirectOut` is set (and nullptr returned) for a redirect.
    const Route* select(const Request& req, Response& redirectOut) const;

    // Every route's counts, by pattern ("/" for the fallback).
    const std::shared_ptr<RouteStatsTable>& stats() const { return stats_; }

private:
    std::shared_ptr<RouteStats> statsFor(const std::string& pattern);
    std::unordered_map<std::string, Route> exact_;
    std::vector<std::pair<std::string, Route>> prefixes_;  // longest first
    Route fallback_;
    std::shared_ptr<RouteStatsTable> stats_ = std::make_shared<RouteStatsTable>();
};

// "/a/./b//c/../d" -> "/a/b/d"; keeps a trailing slash; "" -> "/".
std::string cleanPath(std::string_view path);

}  // namespace vorlane
