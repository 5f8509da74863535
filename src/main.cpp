// Vorlane QC: settings and start-up order.
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/poll.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "app/tuning.hpp"
#include "common/log.hpp"
#include "http/server.hpp"
#include "ingest/feed.hpp"
#include "store/db.hpp"

namespace {

// An unset variable and an empty one both take the default.
std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

}  // namespace

int main() {
    // A peer that hangs up mid-write must cost an error value, not the process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) fatal("signal: cannot ignore SIGPIPE");
    tuneProcess();

    const std::string port = setting("PORT", "8080");
    const std::string dbPath = setting("VORLANE_DB", "./vorlane.db");
    const std::string feedUrl = setting("VORLANE_FEED_URL", kDefaultFeedUrl);

    auto opened = initDB(dbPath);
    if (!opened) fatal("db init: " + opened.error().message);
    auto made = makeServices(opened.value());
    if (!made) fatal(made.error().message);
    // Lives as long as the process: the poller and every route hold it.
    Services& services = *made.value().release();
    // The one scan of the region rows; recordings keep the list from here.
    (void)services.regions.get(*services.db);

    std::thread([&services, feedUrl] { runPoller(services, feedUrl); }).detach();

    const Router router = buildRoutes(services);
    logLine("Listening on http://localhost:" + port);
    // Without it, fewer idle clients fit; the service still serves.
    if (Status raised = raiseOpenFileLimit(); !raised) logLine("open-file limit: " + raised.error().message);
    HttpServer server(router, serviceServerOptions(services, tunedServerOptions()));
    if (auto st = server.listen(port); !st) fatal(st.error().message);
    Status served = server.run();
    fatal(served ? "http: server stopped" : served.error().message);
}
