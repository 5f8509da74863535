// A hostile or broken feed, one poll at a time in-process: every failure
// costs one "fetch error: " line and leaves the live list and the history
// as they were.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/poll.hpp"
#include "app/routes.hpp"
#include "common/timefmt.hpp"
#include "ingest/feed.hpp"
#include "store/db.hpp"
#include "support/ask_route.hpp"
#include "support/db_rows.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/gzip_stream.hpp"
#include "support/ports.hpp"
#include "support/sanitizer.hpp"
#include "support/service_process.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

const std::string kFeed =
    R"({"metadata":{"generated_at":")" + nowUtc() +
    R"("},"features":[{"geometry":{"coordinates":[-73,45]},)"
    R"("properties":{"Name":"A","Address":"1 rue A","Region":"Laval","Prices":[{"GasType":"Régulier","Price":"160",)"
    R"("IsAvailable":true}]}}]})";

// One usable station in ~140 bytes: a document made of these makes the
// parser keep a Station for each.
const std::string kFeature =
    R"({"geometry":{"coordinates":[-73.5,45.5]},"properties":{"Name":"N","brand":"B","Address":"1 rue A",)"
    R"("Region":"Laval","Prices":[{"GasType":"Régulier","Price":"150","IsAvailable":true}]}},)";

// Answers whatever arrives with a plain-text HTTP error and hangs up, as
// a plain HTTP server does when a TLS client greets it.
class PlainHttpResponder {
public:
    PlainHttpResponder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("responder: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) continue;
                pollfd q{c, POLLIN, 0};
                char buf[4096];
                if (::poll(&q, 1, 2000) > 0) (void)::recv(c, buf, sizeof buf, 0);
                static const char kAnswer[] =
                    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                    "Connection: close\r\n\r\nbad request\n";
                (void)::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~PlainHttpResponder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    unsigned short port() const { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Peak resident memory of this process since the last reset.
// Freed memory that an earlier case left resident is handed back first, or
// a later case would reuse it unseen.
void resetPeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::size_t peakMemoryBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

std::vector<std::string> lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        // "YYYY/MM/DD hh:mm:ss " before every message.
        out.push_back(l.size() > 20 ? l.substr(20) : l);
    }
    return out;
}

class PollFaults : public testing::Test {
protected:
    void SetUp() override {
        auto opened = initDB(dir + "/faults.db");
        ASSERT_TRUE(opened) << opened.error().message;
        db = *opened;
        auto made = makeServices(db);
        ASSERT_TRUE(made) << made.error().message;
        services = std::move(made).value();
        feed.setReply(FeedReply::ok(gzipString(kFeed)));
        testing::internal::CaptureStderr();
        pollOnce(*services, feed.url());
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(services->publication.get()->live);
    }
    void TearDown() override {
        setFetchTimeoutForTests(0ms);
        services.reset();
        db.reset();
        std::filesystem::remove_all(dir);
    }

    // One poll that must fail: two log lines, the second with the prefix;
    // the cache keeps the very same generation and nothing is recorded.
    void expectOneFailedPoll(const std::string& url, const std::string& prefix) {
        outcome.clear();
        auto before = services->publication.get()->live;
        const std::string answered(askRoute(buildRoutes(*services), "/api/stations").bodyView());
        int snapshots = countRows(*db, "snapshots"), prices = countRows(*db, "station_prices");
        testing::internal::CaptureStderr();
        pollOnce(*services, url);
        auto logged = lines(testing::internal::GetCapturedStderr());
        ASSERT_EQ(logged.size(), 2u) << testing::PrintToString(logged);
        EXPECT_EQ(logged[0], "Fetching GeoJSON data from upstream...");
        EXPECT_EQ(logged[1].rfind("fetch error: " + prefix, 0), 0u) << logged[1];
        std::cout << "[ outcome  ] " << logged[1] << "\n";
        outcome = logged[1];
        EXPECT_GT(logged[1].size(), ("fetch error: " + prefix).size()) << "the cause is missing";
        EXPECT_EQ(services->publication.get()->live, before);
        EXPECT_EQ(countRows(*db, "snapshots"), snapshots);
        EXPECT_EQ(countRows(*db, "station_prices"), prices);
        EXPECT_EQ(askRoute(buildRoutes(*services), "/api/stations").bodyView(), answered);
    }

    std::string dir = makeTempDir();
    std::string outcome;  // the error line of the last failed poll
    FeedServer feed;
    std::shared_ptr<Db> db;
    std::unique_ptr<Services> services;
};

TEST_F(PollFaults, NetworkAndProtocolFailures) {
    PlainHttpResponder plain;
    feed.setReply("/loop", FeedReply::redirect(feed.url("/loop")));
    FeedReply cut = FeedReply::ok(gzipString(kFeed));
    cut.truncateAt = 30;  // Content-Length promises more; the connection closes
    feed.setReply("/cut", cut);
    FeedReply partThenStall = FeedReply::ok(gzipString(kFeed));
    partThenStall.truncateAt = 30;
    partThenStall.hangAfterTruncate = true;
    feed.setReply("/part-then-stall", partThenStall);
    FeedReply stall;
    stall.stall = true;
    feed.setReply("/stall", stall);
    feed.setReply("/deep", FeedReply::ok(gzipString(std::string(200000, '['))));

    struct Case {
        const char* what;
        std::string url;
        std::string prefix;
    } cases[] = {
        {"redirect loop", feed.url("/loop"), "fetching data: "},
        {"refused connection", "http://127.0.0.1:" + std::to_string(freePort()) + "/x", "fetching data: "},
        {"TLS to a plain HTTP server", "https://127.0.0.1:" + std::to_string(plain.port()) + "/x", "fetching data: "},
        // The feed server waits for a request head that a TLS greeting never ends.
        {"TLS to the feed server", "https://127.0.0.1:" + std::to_string(feed.port()) + "/x", "fetching data: "},
        {"connection closed inside the gzip data", feed.url("/cut"), "decoding geojson: "},
        {"stall after part of the body", feed.url("/part-then-stall"), "decoding geojson: "},
        {"stall before the answer", feed.url("/stall"), "fetching data: "},
        {"nesting 200,000 deep", feed.url("/deep"), "decoding geojson: "},
    };
    setFetchTimeoutForTests(700ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto start = std::chrono::steady_clock::now();
        expectOneFailedPoll(c.url, c.prefix);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
}

TEST_F(PollFaults, StallEndsAtTheTimeOut) {
    FeedReply stall;
    stall.stall = true;
    feed.setReply(stall);
    setFetchTimeoutForTests(1500ms);
    auto start = std::chrono::steady_clock::now();
    expectOneFailedPoll(feed.url(), "fetching data: ");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 4s);
}

// Each bomb is a few MiB on the wire and inflates far past what a feed
// needs. The poll fails with "decoding geojson: " and a message that names
// the limit it met, and the parse costs little memory: what the parser
// keeps of a document is capped well before the inflated size is.
TEST_F(PollFaults, DecompressionBombsFailWithinBoundedMemory) {
    const std::size_t kInflated = std::size_t(kUnderSanitizer ? 300 : 600) << 20;
    constexpr std::size_t kLimit = std::size_t(64) << 20;
    const std::string longName(60000, 'n');
    struct Bomb {
        const char* what;
        std::string head, unit, tail;
        std::string names;  // in the message: the limit met
    } bombs[] = {
        {"white space before the document", "", "          ", R"({"features":[]})", "inflated document exceeds"},
        {"an ignored string", R"({"x":")", "aaaaaaaaaa", R"("})", "inflated document exceeds"},
        {"one station name", R"({"features":[{"properties":{"Name":")", "aaaaaaaaaa", R"("}}]})", "65536"},
        {"one price text", R"({"features":[{"properties":{"Prices":[{"Price":")", "1111111111", R"("}]}}]})", "65536"},
        {"the generation time", R"({"metadata":{"generated_at":")", "2026-01-01", R"("}})", "65536"},
        {"millions of stations", R"({"features":[)", kFeature, "{}]}", "100000 features"},
        {"millions of empty features", R"({"features":[)", "{},", "{}]}", "100000 features"},
        {"stations with long names", R"({"features":[)",
         R"({"geometry":{"coordinates":[-73.5,45.5]},"properties":{"Name":")" + longName +
             R"(","Prices":[{"GasType":"Régulier","Price":"150","IsAvailable":true}]}},)",
         "{}]}", "kept text"},
        // The worst case: nearly as many stations as allowed, with just
        // enough text each to meet the text limit.
        {"many stations with some text", R"({"features":[)",
         R"({"geometry":{"coordinates":[-73.5,45.5]},"properties":{"Name":")" + std::string(170, 'n') +
             R"(","Prices":[{"GasType":"Régulier","Price":"150","IsAvailable":true}]}},)",
         "{}]}", "kept text"},
    };
    for (const Bomb& b : bombs) {
        SCOPED_TRACE(b.what);
        std::string body;
        {
            GzipStream gz(9);
            gz.write(b.head);
            gz.repeat(b.unit, kInflated / b.unit.size());
            gz.write(b.tail);
            body = std::move(gz).finish();
        }
        const std::size_t wire = body.size();
        EXPECT_LT(wire, 4u << 20);
        feed.setReply(FeedReply::ok(std::move(body)));
        resetPeakMemory();
        std::size_t base = peakMemoryBytes();
        expectOneFailedPoll(feed.url(), "decoding geojson: ");
        std::size_t grew = peakMemoryBytes() - base;
        EXPECT_NE(outcome.find(b.names), std::string::npos) << outcome;
        RecordProperty(std::string("peak MiB, ") + b.what, std::to_string(grew >> 20));
        std::cout << "[ bomb     ] " << b.what << ": " << (wire >> 10) << " KiB on the wire, peak memory +"
                  << (grew >> 20) << " MiB\n";
        if (!kUnderSanitizer) {  // shadow memory would count too
            EXPECT_LT(grew, kLimit);
        }
    }
}

}  // namespace
