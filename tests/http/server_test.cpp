/*
 * Drives a real HttpServer over loopback sockets and judges it by the answers a raw client reads
 * back. The fixture registers routes, listens on a free port and runs the server on a thread of
 * its own, with short time-outs and a small body limit so that hitting a limit takes seconds at
 * most. Tear-down stops the server first and joins its thread afterwards. The pool tests build
 * their own server with a single handler thread, so that one blocked handler exposes what waits
 * behind it, and steer their handlers through atomic flags shared with the test.
 */
#include "http/server.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/reply.hpp"
#include "support/raw_client.hpp"

using namespace vorlane;

namespace {

// Inflates until zlib reports something other than Z_OK: the end of the stream, or an error.
// Broken or cut input therefore returns what was decoded up to that point, and the caller notices
// by comparing the text.
std::string gunzip(const std::string& in) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer; MAX_WBITS alone
    // would take only the zlib wrapper.
    inflateInit2(&zs, 16 + MAX_WBITS);
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char chunk[4096];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is the room left over, so the difference is what this round produced. A body
        // of 5000 bytes comes out as 4096 and then 904.
        out.append(chunk, sizeof chunk - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return out;
}

const std::string kBigBody(5000, 'x');

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_.fallback([](const Request&) { return textError(404, "404 page not found"); });
        // Echoes the method, which lets a test tell pipelined answers apart.
        router_.handle(
            "/hello", [](const Request& r) { return htmlReply("hello " + r.method); }, Runs::onConnection);
        router_.handle("/big", [](const Request&) { return htmlReply(kBigBody); });
        // Sleeps longer than the 1000 ms that SlowHandlerDoesNotStallOthers allows the other
        // client, so waiting behind it would show.
        router_.handle("/slow", [](const Request&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            return htmlReply("slow");
        });
        ServerOptions opt;
        opt.headerTimeout = std::chrono::seconds(1);
        opt.idleTimeout = std::chrono::seconds(2);
        // Small enough for a 5000-byte POST to be refused, while the 3-byte one passes.
        opt.bodyLimit = 1024;
        server_ = std::make_unique<HttpServer>(router_, opt);
        ASSERT_TRUE(server_->listen("0").ok());
        // Port "0" lets the system choose, so the number is known only once listen() has
        // succeeded.
        port_ = server_->port();
        thread_ = std::thread([this] { (void)server_->run(); });
    }
    void TearDown() override {
        // The thread leaves run() only after stop(); joining first would wait forever.
        server_->stop();
        thread_.join();
    }
    // Declared before server_ and so destroyed after it, since the server is built on this router.
    Router router_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    unsigned short port_ = 0;
};

const char* kGet = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

}  // namespace

TEST_F(ServerTest, KeepAlivePipeliningAndHead) {
    RawClient c(port_);
    // Three requests in one write: the server has to find where each ends, the POST by its
    // Content-Length, and answer in the order they came.
    ASSERT_TRUE(c.send(std::string(kGet) + "POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc" +
                       "HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto a = c.read();
    auto b = c.read();
    auto h = c.read(true);
    ASSERT_TRUE(a && b && h);
    EXPECT_EQ(a->body, "hello GET");
    EXPECT_EQ(b->body, "hello POST");
    EXPECT_EQ(h->status, 200u);
    // The length of "hello HEAD", the body a HEAD answer announces but leaves out.
    EXPECT_EQ(h->header("Content-Length").value_or(""), "10");
    // The HEAD answer carried no body: the next answer parses cleanly.
    ASSERT_TRUE(c.send(kGet));
    auto d = c.read();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->body, "hello GET");
}

// The limits and syntax errors each have their own status. A bad escape is refused in the path but
// let through in the query, an unknown method still reaches the handler, and HTTP/1.0 needs no
// Host.
TEST_F(ServerTest, BadInputGetsCleanErrors) {
    struct Case {
        std::string request;
        unsigned status;
    } cases[] = {
        {"NONSENSE\r\n\r\n", 400},
        {"GET /hello HTTP/1.1\r\n\r\n", 400},  // no Host
        {"GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'), 413},
        {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /hello?days=%zz&x={|} HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"BREW /hello HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"GET /hello HTTP/1.0\r\n\r\n", 200},
        {"GET http://example.test/hello?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        // A fresh connection for each case, so an answer that ends the connection cannot disturb
        // the next case.
        RawClient cl(port_);
        ASSERT_TRUE(cl.send(c.request));
        auto r = cl.read();
        ASSERT_TRUE(r) << c.request.substr(0, 40);
        EXPECT_EQ(r->status, c.status) << c.request.substr(0, 40);
    }
    RawClient ok(port_);  // still serving
    ok.send(kGet);
    EXPECT_TRUE(ok.read());
}

TEST_F(ServerTest, GzipOnlyWhenAskedAndWorthIt) {
    RawClient c(port_);
    c.send("GET /big HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate\r\n\r\n");
    auto z = c.read();
    ASSERT_TRUE(z);
    EXPECT_EQ(z->header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(z->header("Vary").value_or(""), "Accept-Encoding");
    // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 5000 letters.
    EXPECT_TRUE(gunzip(z->body) == kBigBody);
    // A quality of 0 refuses gzip outright, so finding the word "gzip" in the header is not
    // enough.
    c.send("GET /big HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip;q=0\r\n\r\n");
    auto plain = c.read();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->header("Content-Encoding"));
    EXPECT_TRUE(plain->body == kBigBody);
    // Gzip is accepted here, but "hello GET" is only 9 bytes.
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n\r\n");
    auto small = c.read();
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->header("Content-Encoding"));
}

TEST_F(ServerTest, SlowHandlerDoesNotStallOthers) {
    RawClient slow(port_);
    slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
    // Gives the slow request time to reach its handler before the fast one is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    RawClient fast(port_);
    // /big is registered without a Runs argument, just like /slow, so both are run the same way.
    fast.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(fast.read());
    // Behind /slow the answer would take about 1400 ms, the 1500 ms sleep less the 100 ms already
    // passed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    auto s = slow.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->body, "slow");
}

TEST_F(ServerTest, IdleAndHalfSentConnectionsAreClosed) {
    RawClient silent(port_);  // never sends: header time-out (1 s)
    RawClient partial(port_);
    // Stops in the middle of a header name: having sent something does not exempt a connection
    // from the header time-out.
    partial.send("GET /hello HTTP/1.1\r\nHo");
    RawClient idle(port_);  // one request, then idle: idle time-out (2 s)
    idle.send(kGet);
    ASSERT_TRUE(idle.read());
    EXPECT_TRUE(silent.closedWithin(3000));
    EXPECT_TRUE(partial.closedWithin(3000));
    EXPECT_TRUE(idle.closedWithin(4000));
}

TEST(Server, ListenErrorsNameTheStep) {
    Router r;
    HttpServer a(r), b(r);
    ASSERT_TRUE(a.listen("0").ok());
    // listen() alone occupies the port, though a never runs, so b fails at the bind step.
    auto st = b.listen(std::to_string(a.port()));
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message.find("bind"), std::string::npos) << st.error().message;
    HttpServer c(r);
    // Above 65535, the highest port number; the message still has to start with the address asked
    // for.
    auto bad = c.listen("99999");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message.rfind("listen tcp :99999: ", 0), 0u);
}

// A server on a free port, run on a thread of its own until it goes away.
struct Serving {
    // A constructor cannot use ASSERT, so the outcome is kept in `listening` for the test to
    // check. The thread starts either way, which leaves the destructor something to join.
    Serving(const Router& router, ServerOptions opt) : server(router, std::move(opt)) {
        listening = server.listen("0").ok();
        thread = std::thread([this] { (void)server.run(); });
    }
    ~Serving() {
        server.stop();
        thread.join();
    }
    HttpServer server;
    bool listening = false;
    std::thread thread;
};

// An answer made on the pool goes out at once, even while requests that came
// after it wait for the pool's only thread: it is not queued behind them.
TEST(ServerPool, AnAnswerIsNotHeldBehindQueuedRequests) {
    // Declared before the server, so they outlive the handlers that hold references to them.
    std::atomic<bool> firstStarted{false}, releaseFirst{false}, firstReceived{false};
    Router router;
    router.fallback([](const Request&) { return textError(404, "404 page not found"); });
    router.handle("/first", [&](const Request&) {
        firstStarted = true;
        while (!releaseFirst) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return htmlReply("first");
    });
    // Holds the pool's thread until the first answer has reached its client.
    router.handle("/later", [&](const Request&) {
        // Gives up after 1000 rounds of 5 ms, about 5 s, so an answer that is held back yields the
        // wrong text instead of a hang.
        for (int i = 0; i < 1000 && !firstReceived; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return htmlReply(firstReceived ? "after the first answer" : "before the first answer");
    });
    ServerOptions opt;
    opt.handlerThreads = 1;
    Serving serving(router, opt);
    ASSERT_TRUE(serving.listening);
    HttpServer& server = serving.server;

    RawClient first(server.port());
    ASSERT_TRUE(first.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
    while (!firstStarted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::unique_ptr<RawClient>> later;
    for (int i = 0; i < 2; ++i) {
        later.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(later.back()->send("GET /later HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    // Time for the server to read both and queue them for the pool.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    releaseFirst = true;
    auto a = first.read(false, 10000);
    // Set before the assertion, so the /later handlers finish even when the read failed.
    firstReceived = true;
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "first");
    for (auto& c : later) {
        auto r = c->read(false, 15000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "after the first answer");
    }
}

// Handlers whose cost the client chooses run apart: a burst of them, all
// waiting, leaves the handler pool free for everyone else.
TEST(ServerPool, ABurstOfApartHandlersLeavesThePoolFree) {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    Router router;
    router.fallback([](const Request&) { return textError(404, "404 page not found"); });
    router.handle(
        "/series",
        [&](const Request&) {
            ++started;
            for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return htmlReply("series");
        },
        Runs::apart);
    router.handle("/other", [](const Request&) { return htmlReply("other"); });
    ServerOptions opt;
    // With one thread, a /series handler run on this pool would block /other until its own limit
    // of about 10 s.
    opt.handlerThreads = 1;
    opt.apartThreads = 1;
    Serving serving(router, opt);
    ASSERT_TRUE(serving.listening);
    HttpServer& server = serving.server;

    std::vector<std::unique_ptr<RawClient>> burst;
    for (int i = 0; i < 3; ++i) {
        burst.push_back(std::make_unique<RawClient>(server.port()));
        ASSERT_TRUE(burst.back()->send("GET /series HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    while (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Answered while the apart handler still waits for its release.
    auto other = httpRequest(server.port(), "GET", "/other");
    // Read before the release; afterwards the two waiting requests start as well and the count
    // moves towards 3.
    const int startedThen = started;
    release = true;
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "other");
    EXPECT_EQ(startedThen, 1);  // one apart thread: the others still waited
    for (auto& c : burst) {
        auto r = c->read(false, 15000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "series");
    }
}
