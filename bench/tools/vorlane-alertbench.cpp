// vorlane-alertbench: what price alerts cost at their limits, on a real
// feed file (vorlane-genfeed's).
//
//   vorlane-alertbench [--alerts N] [--messages N] [--delay-ms MS] [--poll-s S] FEED.geojson.gz
//
// 1. N alerts (default 50,000) checked after a recording: the check alone
//    (load, rule, write), when every alert changes phase (the worst case:
//    prices moving across every limit at once) and when none does.
// 2. N messages (default 10,000) to a local push service that answers each
//    after MS (default 200) ms: the time to send them all, the polls run
//    meanwhile every S seconds (default 10) with their durations against a
//    poll with nothing to send, and the resident size.
// Prints figures; exits non-zero only when it cannot run.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/alert_check.hpp"
#include "app/poll.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "common/base64url.hpp"
#include "common/p256.hpp"
#include "ingest/feed.hpp"
#include "store/record.hpp"

using namespace vorlane;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts a copy, so the caller's order stays. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The field is passed with its colon, as in "VmRSS:"; stol skips the blanks after it and stops at
// the unit. The result is in kB, or 0 when no line starts with the field.
long residentKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

[[noreturn]] void die(const std::string& m) {
    std::fprintf(stderr, "vorlane-alertbench: %s\n", m.c_str());
    std::exit(1);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Declare it before whatever keeps files open inside it: locals are destroyed in reverse order, so
// the directory is then removed last.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the X's in place, so t holds the real path
        // afterwards.
        std::string t = (std::filesystem::temp_directory_path() / "vorlane-alertbench-XXXXXX").string();
        if (!mkdtemp(t.data())) die("mkdtemp");
        path = t;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Alerts straight into the tables, in one transaction: n alerts over the
// feed's stations, each on a subscription of its own at the endpoint.
void insertAlerts(const std::string& dbPath, const StationsResponse& feed, int n, const std::string& endpointBase,
                  double belowShift) {
    // A connection of its own, next to the one the caller got from initDB. The feed needs at least
    // one station when n is above 0, since its size is the divisor that picks the station.
    sqlite3* c = nullptr;
    if (sqlite3_open(dbPath.c_str(), &c) != SQLITE_OK) die("open");
    // One key pair serves every subscription, and only its public half is kept: BenchPushService
    // counts and answers requests without decrypting their bodies.
    auto key = generateP256();
    if (!key) die("key");
    const std::string p256dh = encodeBase64Url(p256PublicBytes(key.value()));
    const std::string auth = encodeBase64Url(std::string(16, 'a'));
    sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* sub = nullptr;
    sqlite3_stmt* alert = nullptr;
    sqlite3_prepare_v2(c,
                       "INSERT INTO push_subscriptions (id, token_hash, endpoint, p256dh, auth, created_at) "
                       "VALUES (?, ?, ?, ?, ?, '2026-12-01T00:00:00Z')",
                       -1, &sub, nullptr);
    sqlite3_prepare_v2(c,
                       "INSERT INTO push_alerts (id, subscription_id, address, fuel, below, created_at) "
                       "VALUES (?, ?, ?, 'regular', ?, '2026-12-01T00:00:00Z')",
                       -1, &alert, nullptr);
    for (int i = 0; i < n; ++i) {
        // Past the last station the choice starts over: with 2,400 stations, alert 2400 is on
        // station 0 again, under its own subscription and endpoint.
        const Station& st = feed.Stations[static_cast<std::size_t>(i) % feed.Stations.size()];
        const std::string id = "alert-" + std::to_string(i);
        const std::string endpoint = endpointBase + std::to_string(i);
        sqlite3_bind_int64(sub, 1, i + 1);
        sqlite3_bind_text(sub, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sub, 3, endpoint.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sub, 4, p256dh.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sub, 5, auth.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(sub) != SQLITE_DONE) die(sqlite3_errmsg(c));
        sqlite3_reset(sub);
        sqlite3_bind_text(alert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(alert, 2, i + 1);
        sqlite3_bind_text(alert, 3, st.Address.c_str(), -1, SQLITE_TRANSIENT);
        // A shift of 0 puts the limit at the station's own price as long as that is within 50 to
        // 400. A shift of 400 gives 400 for every price from 0 up, so it lies above all prices
        // below 400.
        sqlite3_bind_double(alert, 4, std::clamp(st.Regular + belowShift, 50.0, 400.0));
        if (sqlite3_step(alert) != SQLITE_DONE) die(sqlite3_errmsg(c));
        sqlite3_reset(alert);
    }
    sqlite3_finalize(sub);
    sqlite3_finalize(alert);
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(c);
}

// A price of 0 stays 0, so the shift does not give a price to a station that lists none. With 0
// cents only the stamp changes.
StationsResponse shifted(const StationsResponse& feed, double cents, std::string stamp) {
    StationsResponse r = feed;
    r.LastUpdated = std::move(stamp);
    for (Station& s : r.Stations)
        if (s.Regular > 0) s.Regular += cents;
    return r;
}

// Times checkAlerts alone, on a database of its own: seven rounds of two generations give 14
// turning and 14 steady runs.
void checkBench(const StationsResponse& feed, int alerts) {
    TempDir dir;
    const std::string path = (dir.path / "alerts.db").string();
    auto db = initDB(path);
    if (!db) die(db.error().message);
    // No services are built in this function, so nothing sends to these endpoints; the messages
    // decided just stay in the table until the round's end.
    insertAlerts(path, feed, alerts, "https://push.example.net/s/", 0);
    // Prices 5 cents above every limit, then at every limit: each check
    // turns every alert over, half of them with a message to write.
    StationsResponse above = shifted(feed, 5, "2026-12-20T00:00:00Z");
    StationsResponse at = shifted(feed, 0, "2026-12-20T00:05:00Z");
    std::vector<double> turning, steady;
    for (int round = 0; round < 7; ++round) {
        // The order matters across rounds as well: after "at" comes "above" again, so successive
        // generations always lie on different sides of the limits. For a limit of 160 the prices
        // run 165, 160, 165, 160.
        for (const StationsResponse* g : {&above, &at}) {
            auto t0 = Clock::now();
            auto r = checkAlerts(*db.value(), *g);
            turning.push_back(ms(Clock::now() - t0));
            if (!r) die(r.error().message);
            if (round == 0 && g == &at)
                std::printf("  a turning check: %zu alerts, %zu phases written, %zu messages decided\n", r->alerts,
                            r->changed, r->fired);
            t0 = Clock::now();
            // The same generation a second time must leave every phase as it is; if one changed,
            // the steady figure would include phase writes, so the run stops.
            auto same = checkAlerts(*db.value(), *g);
            steady.push_back(ms(Clock::now() - t0));
            if (!same || same->changed) die("an unchanged generation changed phases");
        }
        // Keep the outbox from growing across rounds.
        sqlite3* c = nullptr;
        sqlite3_open(path.c_str(), &c);
        sqlite3_exec(c, "UPDATE push_alerts SET pending_payload = NULL", nullptr, nullptr, nullptr);
        sqlite3_close(c);
    }
    std::printf(
        "check of %d alerts after a recording: median %.1f ms when every phase turns, %.1f ms when none "
        "does (%zu runs each; goal <= 50 ms)\n",
        alerts, median(turning), median(steady), turning.size());
}

// A local push service: answers every POST after the delay, one thread per
// connection, the way the fault says: 201 (none), 500, 429 with
// Retry-After: 1, 429 without, bytes that are not HTTP, a reset once it has
// the message, or after 30 s (slow); "down" listens to nothing.
class BenchPushService {
public:
    // delay_ is declared before fault_ and so is initialised first, while the parameter still
    // holds its text; swapping the two members would compare a moved-from string. Port 0 lets the
    // system choose a free port, read back below.
    BenchPushService(std::chrono::milliseconds delay, std::string fault)
        : delay_(fault == "slow" ? std::chrono::milliseconds(30000) : delay),
          fault_(std::move(fault)),
          acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        if (fault_ == "down") {
            acceptor_.close();  // the port stays known, nothing answers on it
            return;
        }
        // Started last, when every member the thread uses has been built and port_ is set.
        thread_ = std::thread([this] { run(); });
    }
    // Shuts down in a fixed order: raise the flag, wake the delayed answers, end the accept loop,
    // then wait for the detached handlers, which still use the members.
    ~BenchPushService() {
        {
            // Set under the mutex so that a handler between testing the flag and going to sleep
            // cannot miss the notification.
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) {
            // accept blocks until a connection comes, so the destructor makes one itself; run then
            // sees stop_ and leaves its loop.
            boost::system::error_code ec;
            asio::ip::tcp::socket poke(io_);
            poke.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
            thread_.join();
        }
        // The accept thread has been joined, so active_ can only fall from here on.
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return active_ == 0; });
    }
    unsigned short port() const { return port_; }
    // Requests received, and the most for one message.
    std::pair<std::size_t, std::size_t> requests() const {
        // Each message has a path of its own, such as /s/17, so a highest count above 1 means that
        // one message was requested more than once.
        std::lock_guard lock(mu_);
        std::size_t most = 0, all = 0;
        for (const auto& [path, n] : byPath_) {
            most = std::max(most, n);
            all += n;
        }
        return {all, most};
    }

private:
    void run() {
        while (!stop_) {
            asio::ip::tcp::socket s(io_);
            boost::system::error_code ec;
            acceptor_.accept(s, ec);
            // Goes back to the loop condition: a failed accept is tried again, while a raised
            // stop_ ends the loop.
            if (ec || stop_) continue;
            {
                std::lock_guard lock(mu_);
                // Counted before the handler thread exists, so the destructor cannot find zero
                // while a connection is about to be handed over.
                ++active_;
            }
            // The socket moves into the handler, which closes it when it ends. Being detached, the
            // thread can be waited for only through active_.
            std::thread([this, s = std::move(s)]() mutable {
                answer(s);
                // The notification is sent with the lock still held: otherwise the destructor
                // could see zero and destroy cv_ before the handler had used it.
                std::lock_guard lock(mu_);
                --active_;
                cv_.notify_all();
            }).detach();
        }
    }
    // Handles one request per connection. A connection whose request cannot be read, such as the
    // destructor's own, is dropped uncounted.
    void answer(asio::ip::tcp::socket& s) {
        boost::beast::flat_buffer buf;
        http::request<http::string_body> req;
        boost::system::error_code e;
        http::read(s, buf, req, e);
        if (e) return;
        {
            std::lock_guard lock(mu_);
            // Counted ahead of every fault, so requests that end in a reset or in garbage are in
            // the totals too.
            ++byPath_[std::string(req.target())];
        }
        if (fault_ == "reset") {
            // A linger time of zero makes the close send a reset instead of ending the connection
            // in the normal way.
            s.set_option(asio::socket_base::linger(true, 0), e);
            s.close(e);
            return;
        }
        if (fault_ == "garbage") {
            asio::write(s, asio::buffer(std::string("SSH-2.0-OpenSSH_9.2\r\n")), e);
            return;
        }
        {
            std::unique_lock lock(mu_);
            // Serves as the delay and as the way out: the wait releases the mutex, so many answers
            // can be pending at once, and when stop_ is raised the connection closes unanswered.
            if (cv_.wait_for(lock, delay_, [this] { return stop_.load(); })) return;
        }
        // "none", "slow" and any word not tested for end here with 201; "slow" differs only in the
        // delay set by the constructor.
        const auto status = fault_ == "500"                           ? http::status::internal_server_error
                            : fault_ == "429" || fault_ == "429-bare" ? http::status::too_many_requests
                                                                      : http::status::created;
        http::response<http::empty_body> res{status, 11};
        if (fault_ == "429") res.set(http::field::retry_after, "1");
        res.set(http::field::connection, "close");
        res.prepare_payload();
        http::write(s, res, e);
    }
    std::chrono::milliseconds delay_;
    std::string fault_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    // Atomic because run reads it without the lock.
    std::atomic<bool> stop_{false};
    // Guards active_ and byPath_, and is the mutex cv_ waits with; mutable so that requests() can
    // lock it while const.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::size_t active_ = 0;
    std::map<std::string, std::size_t> byPath_;
    // Never started for "down", which is why the destructor tests joinable first.
    std::thread thread_;
};

// The answer of one alert-list request with a token no subscription has
// (a read of the alert tables, as every alert route makes), in ms.
double askAlerts(const Router& router) {
    // Calls the handler directly through the router, so the figure holds route selection and the
    // handler's work but no socket or HTTP parsing. Without a matching route it is the time of the
    // lookup alone.
    Request req;
    req.method = "GET";
    req.path = req.target = "/api/alerts";
    req.peer = "192.0.2.10";
    req.headers = {{"Host", "bench.test"}, {"Authorization", "Bearer " + std::string(43, 'A')}};
    const auto t0 = Clock::now();
    Response redirect;
    const Route* route = router.select(req, redirect);
    if (route) (void)route->handler(req);
    return ms(Clock::now() - t0);
}

// Measures the whole path from poll to push request. The push service is declared before the
// database and the services, so it is destroyed after them and outlives their use of it.
void sendBench(const std::string& feedPath, const StationsResponse& feed, int messages, std::chrono::milliseconds delay,
               std::chrono::seconds pollEvery, const std::string& fault) {
    TempDir dir;
    BenchPushService pushService(delay, fault);
    const std::string origin = "http://127.0.0.1:" + std::to_string(pushService.port());
    const std::string path = (dir.path / "alerts.db").string();
    auto db = initDB(path);
    if (!db) die(db.error().message);
    PushSettings settings;
    // The list must cover the endpoints insertAlerts writes below; both are built from the same
    // origin, whose port is known only now.
    settings.allowedPrefixes = {origin + "/"};
    auto made = makeServices(db.value(), settings);
    if (!made) die(made.error().message);
    Services& s = *made.value();
    const Router router = buildRoutes(s);
    // Made absolute because a file URL has no working directory to be relative to. Every poll
    // reads this same file again.
    const std::string feedUrl = "file://" + std::filesystem::absolute(feedPath).string();

    // A poll with nothing to send, for comparison.
    std::vector<double> quiet;
    // These run before insertAlerts, while the new database still has no alerts.
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        pollOnce(s, feedUrl);
        quiet.push_back(ms(Clock::now() - t0));
    }
    // Taken after the quiet polls, so memory that polling alone has claimed counts as "before".
    const long rssBefore = residentKb("VmRSS:");
    insertAlerts(path, feed, messages, origin + "/s/", 400);  // every limit above every price: all fire at once

    // Resident size and an answer that reads the alert tables, ten times a second.
    std::atomic<bool> sampling{true};
    // The sampler is the only writer, so a separate load and store are enough to keep the maximum.
    std::atomic<long> peakRss{0};
    std::vector<double> answers;
    std::thread sampler([&] {
        while (sampling) {
            peakRss = std::max(peakRss.load(), residentKb("VmRSS:"));
            answers.push_back(askAlerts(router));
            std::this_thread::sleep_for(100ms);
        }
    });
    // The clock starts before the deciding poll, so the drain time includes it.
    const auto start = Clock::now();
    pollOnce(s, feedUrl);  // decides every message and wakes the sender
    const double firstPoll = ms(Clock::now() - start);
    std::vector<double> busy, lateness;
    auto nextPoll = start + pollEvery;
    // waitIdle returning true ends the loop; otherwise the time to the next poll has run out and
    // one is made on this thread. If everything is sent before the first interval ends, no poll is
    // made here and the figures for polls print as 0.
    while (!s.push->waitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now()))) {
        auto t0 = Clock::now();
        lateness.push_back(ms(t0 - nextPoll));
        pollOnce(s, feedUrl);
        busy.push_back(ms(Clock::now() - t0));
        // Counted from the timetable, not from the end of the poll: at a 10-second interval, a
        // poll that takes 12 seconds makes the next one start at least 2 seconds late, and
        // lateness shows it.
        nextPoll += pollEvery;
    }
    const double drained = std::chrono::duration<double>(Clock::now() - start).count();
    sampling = false;
    // answers has no lock of its own, so it may be read only once the sampler has ended. The drain
    // time was taken earlier and leaves out the sampler's last sleep.
    sampler.join();
    const PushOutcomes& o = s.push->outcomes();
    const auto [requests, most] = pushService.requests();
    auto n = [](const Counter& c) { return static_cast<unsigned long long>(c.value()); };
    std::printf(
        "%d messages to a push service (%s) answering in %lld ms: in %.1f s, sent %llu, failed %llu, "
        "maybe arrived %llu, retried %llu; %zu requests it received, at most %zu for one message\n",
        messages, fault.c_str(), static_cast<long long>(delay.count()), drained, n(o.sent), n(o.failed), n(o.unknown),
        n(o.retried), requests, most);
    std::printf(
        "  polls meanwhile: %zu, every %lld s, median %.1f ms, longest %.1f ms, started late by at most %.1f "
        "ms; a poll with nothing to send: median %.1f ms; the poll that decided them all: %.1f ms\n",
        busy.size(), static_cast<long long>(pollEvery.count()), median(busy),
        busy.empty() ? 0.0 : *std::max_element(busy.begin(), busy.end()),
        lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()), median(quiet), firstPoll);
    std::printf("  an alert-list answer every 100 ms: %zu, median %.2f ms, longest %.1f ms\n", answers.size(),
                median(answers), answers.empty() ? 0.0 : *std::max_element(answers.begin(), answers.end()));
    // The push service runs in this same process, so its handler threads and request counts are
    // part of the growth shown here.
    std::printf("  resident size: %.1f MB before, %.1f MB at most while sending (+%.1f MB)\n", rssBefore / 1024.0,
                peakRss / 1024.0, (peakRss - rssBefore) / 1024.0);
}

}  // namespace

// Parses the feed once for both measurements; a count of 0 or less leaves the matching one out.
int main(int argc, char** argv) {
    int alerts = 50000, messages = 10000;
    long delayMs = 200, pollS = 10;
    std::string feedPath, fault = "none";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i itself, so the loop does not take the value for an argument of its own.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        // Any word that is no option is the feed path, the last one winning. --fault takes the
        // words BenchPushService tests for.
        if (a == "--alerts")
            alerts = std::stoi(next());
        else if (a == "--messages")
            messages = std::stoi(next());
        else if (a == "--delay-ms")
            delayMs = std::stol(next());
        else if (a == "--poll-s")
            pollS = std::stol(next());
        else if (a == "--fault")
            fault = next();
        else
            feedPath = a;
    }
    if (feedPath.empty())
        die("usage: vorlane-alertbench [--alerts N] [--messages N] [--delay-ms MS] [--poll-s S] FEED");
    auto feed = parseFeedBody(readFile(feedPath));
    if (!feed) die(feed.error().message);
    if (alerts > 0) checkBench(feed.value(), alerts);
    if (messages > 0)
        sendBench(feedPath, feed.value(), messages, std::chrono::milliseconds(delayMs), std::chrono::seconds(pollS),
                  fault);
}
