// Vorlane QC: settings and start-up order.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/db_commands.hpp"
#include "app/poll.hpp"
#include "app/publish.hpp"
#include "app/serve.hpp"
#include "app/services.hpp"
#include "app/settings.hpp"
#include "app/tuning.hpp"
#include "common/local_time.hpp"
#include "common/log.hpp"
#include "common/version.hpp"
#include "store/db.hpp"

namespace vorlane {
namespace {

int runMain(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // `vorlane backup FILE`, `vorlane check FILE`: jobs beside a running service.
    const bool dbCommand = !args.empty() && isDbCommand(args[0]);
    if (!dbCommand) {
        switch (parseCommand(args)) {
            case Command::run: break;
            case Command::help: std::fputs(helpText().c_str(), stdout); return 0;
            case Command::version: std::printf("vorlane %s\n", std::string(vorlaneVersion()).c_str()); return 0;
            case Command::unknown: std::fputs("vorlane: unknown argument (see vorlane --help)\n", stderr); return 2;
        }
    }
    // A setting that can never work stops the start (status 2, as for a bad
    // command line) instead of leaving a service that fails every poll.
    auto settings = readSettings(std::getenv);
    if (!settings) {
        logLine(settings.error().message);
        return 2;
    }
    if (dbCommand) return runDbCommand(args[0], {args.begin() + 1, args.end()}, settings->dbPath);

    // A peer that hangs up mid-write must cost an error value, not the process.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) fatal("signal: cannot ignore SIGPIPE");
    // Under a file-size limit, a database that reaches it must cost the
    // recording (SQLite sees the failed write), not the process.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) fatal("signal: cannot ignore SIGXFSZ");
    tuneProcess();

    const std::string port = settings->port;
    const std::string feedUrl = settings->feedUrl;
    PushSettings push;
    push.contact = settings->pushContact;
    push.allowedPrefixes = settings->pushAllowPrefixes;

    auto opened = initDB(settings->dbPath);
    if (!opened) fatal("db init: " + opened.error().message);
    auto made = makeServices(opened.value(), std::move(push), settings->pages);
    if (!made) fatal(made.error().message);
    // Lives as long as the process: the poller and every route hold it.
    Services& services = *made.value().release();
    // The one scan of the region rows; recordings keep the list from here.
    publishStart(services);
    // Québec's time zone and the advice of the history so far, read before
    // any client can hold the descriptors they need.
    if (auto zone = toLocal(0); !zone) logLine(zone.error().message);
    (void)services.advice.currentOrNull(*services.db, *services.publication.get());

    std::thread([&services, feedUrl] { runPoller(services, feedUrl); }).detach();

    serveForever(services, port);
}

}  // namespace
}  // namespace vorlane

int main(int argc, char** argv) { return vorlane::runMain(argc, argv); }
