// Page views and API calls through the real route table and server while
// polls publish and record new generations: every answer is whole and
// well-formed. Built with -DVORLANE_SANITIZE=thread this is the race check.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/poll.hpp"
#include "app/routes.hpp"
#include "http/server.hpp"
#include "store/db.hpp"
#include "support/data_block.hpp"
#include "support/feed_doc.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr int kStations = 400;

// JSON with the one line feed the API ends its answers with.
bool apiJson(const RawResponse& r, json::value& out) {
    // The newline is checked first and then cut off, so an answer that lost its end fails here
    // even if the JSON before it is complete.
    if (r.body.empty() || r.body.back() != '\n') return false;
    boost::system::error_code ec;
    out = json::parse(std::string_view(r.body).substr(0, r.body.size() - 1), ec);
    return !ec;
}

// The map page's two globals, parsed; false when either is cut or broken.
bool mapGlobals(const std::string& page, json::value& stations, json::value& deltas) {
    // Each parse has its own error code, because the second would otherwise overwrite a failure of
    // the first.
    boost::system::error_code e1, e2;
    stations = json::parse(dataBlockText(page, "map-stations"), e1);
    deltas = json::parse(dataBlockText(page, "map-deltas"), e2);
    return !e1 && !e2;
}

// What the readers and the poller report to the main thread. The mutex guards both containers, and
// changed wakes the main thread to look at its conditions again. Only well-formed answers are
// counted; anything else becomes a fault.
struct Tally {
    std::mutex mu;
    std::condition_variable changed;
    std::map<std::string, int> answers;  // by target
    std::vector<std::string> faults;
    void ok(const std::string& target) {
        {
            std::lock_guard l(mu);
            ++answers[target];
        }
        changed.notify_all();
    }
    void fault(std::string what) {
        std::lock_guard l(mu);
        // Capped at 20, so that one repeated failure does not flood the report.
        if (faults.size() < 20) faults.push_back(std::move(what));
    }
};

}  // namespace

// The server, eight readers and one poller each run on their own threads while the main thread
// waits for enough traffic. It then stops them in order and checks the tally.
TEST(Concurrency, ReadersBesidePublishingAndRecordingPolls) {
    const std::string dir = makeTempDir();
    auto opened = initDB(dir + "/c.db");
    ASSERT_TRUE(opened) << opened.error().message;
    std::shared_ptr<Db> db = *opened;
    auto made = makeServices(db);
    ASSERT_TRUE(made) << made.error().message;
    Services& services = **made;
    const Router router = buildRoutes(services);
    ServerOptions opt;
    opt.ioThreads = 3;
    // Fewer handlers than the eight readers, so requests also compete for a thread.
    opt.handlerThreads = 6;
    HttpServer server(router, opt);
    // Port 0 lets the system choose a free one, which is why the real port is read back
    // afterwards.
    ASSERT_TRUE(server.listen("0"));
    const unsigned short port = server.port();
    std::thread serving([&] { (void)server.run(); });

    FeedServer feed;
    // Generations a minute apart, recent enough for the 48-hour windows.
    const long start = 3600;
    // Generation 0 is an hour old and each next one a minute newer. The last, 54, is 3600 - 3240 =
    // 360 seconds old, so none lies in the future.
    auto generationAt = [&](int k) { return utcSecondsAgo(start - 60L * k); };
    std::mutex publishedMu;
    std::set<std::string> published;
    std::atomic<bool> stop{false}, firstPublished{false};
    std::atomic<int> polls{0};

    Tally tally;
    // The #htmx ending is a mark for this test: the reader cuts it off before sending and adds the
    // HX-Request header in its place. It stays in the tally's key, so both forms of the map page
    // are counted apart.
    const char* targets[] = {"/map",
                             "/map#htmx",
                             "/api/stations",
                             "/api/station-deltas",
                             "/api/stats?days=1",
                             "/api/stats/region?region=Laval",
                             "/api/regions",
                             "/stats",
                             "/stats/content?days=7"};
    auto reader = [&](int id) {
        RawClient c(port);
        for (int n = 0; !stop; ++n) {
            // Starting at its own id, each reader begins with a different target, and they go on
            // mixing pages and API calls from there.
            std::string target = targets[(n + id) % std::size(targets)];
            bool htmx = target.ends_with("#htmx");
            std::string path = htmx ? target.substr(0, target.size() - 5) : target;
            // Taken before the request is sent. Read after the answer, it could already be true
            // for a 503 that was right when given, and the reader would report a false fault.
            bool before = !firstPublished;
            if (!c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" + (htmx ? "HX-Request: true\r\n" : "") + "\r\n")) {
                tally.fault(target + ": send failed");
                return;
            }
            auto r = c.read(false, 20000);
            if (!r) {
                tally.fault(target + ": no answer");
                return;
            }
            // Only the live list waits for the first publish.
            if (r->status == 503 && path == "/api/stations" && before) continue;
            if (r->status != 200) {
                tally.fault(target + ": status " + std::to_string(r->status) + " " + r->body.substr(0, 200));
                continue;
            }
            json::value v, w;
            bool good = true;
            if (path == "/api/stations") {
                good = apiJson(*r, v) && v.at("stations").is_array();
                if (good) {
                    std::lock_guard l(publishedMu);
                    // The time in the answer must be one the poller has announced, so a made-up or
                    // half-written generation is caught.
                    good = published.count(std::string(v.at("lastUpdated").as_string())) == 1;
                }
            } else if (path.starts_with("/api/")) {
                good = apiJson(*r, v);
            } else if (path == "/map") {
                // A full page must also reach its closing tag; an htmx answer is not held to that.
                good = mapGlobals(r->body, v, w) && (htmx || r->body.ends_with("</html>\n"));
            } else {
                good = r->body.find("</div>") != std::string::npos;
            }
            if (good)
                tally.ok(target);
            else
                tally.fault(target + ": malformed: " + r->body.substr(0, 300));
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) readers.emplace_back(reader, i);

    // The poller's part: a new feed, one poll, again.
    std::thread poller([&] {
        for (int k = 0; !stop && k < 55; ++k) {
            const std::string g = generationAt(k);
            feed.setReply(FeedReply::ok(gzipString(feedDocument(g, manyStations(kStations, k * 0.3)))));
            {
                std::lock_guard l(publishedMu);
                // Recorded before the poll, since a reader may see the new generation while
                // pollOnce is still running.
                published.insert(g);
            }
            // The capture takes the standard error of the whole process, so an error logged by a
            // server thread during the poll is a fault too. Only one capture may be open at a
            // time, which holds because a single thread polls.
            testing::internal::CaptureStderr();
            pollOnce(services, feed.url());
            std::string log = testing::internal::GetCapturedStderr();
            if (log.find("error") != std::string::npos) tally.fault("poll: " + log);
            firstPublished = true;
            {
                // polls is atomic, but it is still raised under the mutex: otherwise the main
                // thread could test its condition, miss this notification and then go to sleep.
                std::lock_guard l(tally.mu);
                ++polls;
            }
            tally.changed.notify_all();
        }
    });
    // Until every target was read a few times beside a few polls, however
    // slow the build.
    {
        std::unique_lock l(tally.mu);
        // The result of the wait is not looked at; after a timeout the expectations below repeat
        // the same minimums and fail with the target's name.
        tally.changed.wait_for(l, 120s, [&] {
            if (polls < 3) return false;
            for (const char* t : targets)
                if (tally.answers[t] < 3) return false;
            return true;
        });
    }
    // The readers are joined while the server still runs, so that no request is cut off by the
    // shutdown and counted as a fault.
    stop = true;
    poller.join();
    for (auto& t : readers) t.join();
    server.stop();
    serving.join();

    // Every thread that writes to the tally has been joined, so it is read here without the lock.
    EXPECT_TRUE(tally.faults.empty()) << testing::PrintToString(tally.faults);
    EXPECT_GE(polls.load(), 3);
    for (const char* t : targets) EXPECT_GE(tally.answers[t], 3) << t;
    int total = 0;
    for (const auto& [t, n] : tally.answers) total += n;
    std::cout << "[ load     ] " << polls.load() << " polls, " << total << " answers\n";
    db.reset();
    made.value().reset();
    std::filesystem::remove_all(dir);
}
