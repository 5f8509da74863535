// vorlane-soak: the service as main starts it (same services, routes,
// tuning and server), with its poll cycle and its clock sped up, for soak
// runs (bench/soak/run). Each tick of a short grid moves the clock 300 s
// ahead, writes the next generation of the feed (its prices changed,
// generated_at the moved clock) and runs one poll of it; so the prune, the
// 48-hour price changes and the day windows pass as in days of service.
// The service itself never does this: its grid stays 300 s and its clock
// the system's.
//
//   vorlane-soak --variants DIR --feed-out FILE [--interval-ms MS (50)] [--polls N (8640)]
//
// DIR holds feed documents (plain JSON, *.json) whose generated_at is
// "2000-01-01T00:00:00Z"; the generations cycle through them. FILE is
// where each generation is written (gzip, by an atomic rename); point
// VORLANE_FEED_URL at it (a loopback HTTP server, or file://). PORT and
// VORLANE_DB as for the service. After N polls it logs "soak: done after N
// polls" and keeps serving, without polling, until it is killed.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/poll.hpp"
#include "app/publish.hpp"
#include "app/serve.hpp"
#include "app/services.hpp"
#include "app/tuning.hpp"
#include "common/gzip.hpp"
#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "ingest/poll_schedule.hpp"

using namespace vorlane;

namespace {

constexpr const char* kUsage = "usage: vorlane-soak --variants DIR --feed-out FILE [--interval-ms MS] [--polls N]\n";
constexpr std::string_view kPlaceholder = "2000-01-01T00:00:00Z";

std::string setting(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

struct Variant {
    std::string json;
    std::size_t stampAt;  // where the generated_at placeholder is
};

std::vector<Variant> loadVariants(const std::string& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Variant> out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        Variant v{ss.str(), 0};
        v.stampAt = v.json.find(kPlaceholder);
        if (v.stampAt == std::string::npos) fatal("soak: no generated_at placeholder in " + f.string());
        out.push_back(std::move(v));
    }
    return out;
}

// The next generation, stamped with the (moved) clock, in place of the feed.
void writeGeneration(const Variant& v, const std::string& out) {
    std::string doc = v.json;
    doc.replace(v.stampAt, kPlaceholder.size(), nowUtc());
    std::string gz = gzipBytes(doc, 1);
    const std::string tmp = out + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(gz.data(), static_cast<std::streamsize>(gz.size()));
        if (!f) fatal("soak: cannot write " + tmp);
    }
    std::filesystem::rename(tmp, out);
}

// Once a simulated day: the heap in use against what it holds, so that a
// growing resident size can be told from fragmentation.
void logHeap(long polls) {
    struct mallinfo2 m = mallinfo2();
    auto mb = [](std::size_t b) { return std::to_string(b >> 20); };
    logLine("soak: " + std::to_string(polls) + " polls, heap in use " + mb(m.uordblks + m.hblkhd) + " MB (" +
            mb(m.hblkhd) + " MB mapped), free in the heap " + mb(m.fordblks) + " MB");
}

}  // namespace

int main(int argc, char** argv) {
    std::string variantsDir, feedOut;
    long intervalMs = 50, polls = 8640;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--variants" && i + 1 < argc) {
            variantsDir = argv[++i];
        } else if (a == "--feed-out" && i + 1 < argc) {
            feedOut = argv[++i];
        } else if (a == "--interval-ms" && i + 1 < argc) {
            intervalMs = std::atol(argv[++i]);
        } else if (a == "--polls" && i + 1 < argc) {
            polls = std::atol(argv[++i]);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (variantsDir.empty() || feedOut.empty() || intervalMs < 1 || polls < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // As main does.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) fatal("signal: cannot ignore SIGPIPE");
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) fatal("signal: cannot ignore SIGXFSZ");
    tuneProcess();
    const std::string port = setting("PORT", "8080");
    const std::string dbPath = setting("VORLANE_DB", "./vorlane.db");
    const std::string feedUrl = setting("VORLANE_FEED_URL", "");
    if (feedUrl.empty()) fatal("soak: VORLANE_FEED_URL must point at the written feed");
    const std::vector<Variant> variants = loadVariants(variantsDir);
    if (variants.empty()) fatal("soak: no *.json feed in " + variantsDir);

    auto opened = initDB(dbPath);
    if (!opened) fatal("db init: " + opened.error().message);
    auto made = makeServices(opened.value());
    if (!made) fatal(made.error().message);
    Services& services = *made.value().release();
    publishStart(services);

    std::thread([&services, &variants, feedUrl, feedOut, intervalMs, polls] {
        long done = 0;
        runOnSchedule(std::chrono::milliseconds(intervalMs), [&] {
            if (done == polls) return;
            // One tick of the service's grid has passed.
            if (done > 0) advanceClockForTests(kPollInterval);
            writeGeneration(variants[static_cast<std::size_t>(done) % variants.size()], feedOut);
            guardedPoll([&] { pollOnce(services, feedUrl); });
            if (++done % 288 == 0) logHeap(done);
            if (done == polls) logLine("soak: done after " + std::to_string(done) + " polls");
        });
    }).detach();

    serveForever(services, port);
}
