// Bodies made while they are sent (Response::stream): framing for each
// kind of client, gzip on the fly, HEAD, failures before and after the
// first piece, and pieces made off the connection's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/gzip.hpp"
#include "http/reply.hpp"
#include "http/server.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"

using namespace vorlane;

namespace {

// Three pieces of about 100 kB; the piece at `failAt` fails instead.
class Pieces : public BodySource {
public:
    // A negative failAt never matches a call, so no piece fails. `before` gets the call's index
    // ahead of each call, including the failing one and the last one that ends the body.
    explicit Pieces(int failAt, std::function<void(int)> before = {}) : failAt_(failAt), before_(std::move(before)) {}
    // Depends on i alone, so a test can rebuild the expected body. Rows are added until 100000
    // bytes are reached, which overshoots by less than one row.
    static std::string piece(int i) {
        std::string s;
        for (int row = 0; s.size() < 100000; ++row) s += std::to_string(i) + "," + std::to_string(row * 7919) + "\r\n";
        return s;
    }
    static std::string whole() { return piece(0) + piece(1) + piece(2); }
    // Text is a piece, an empty string ends the body and an Error breaks it off. With failAt 1,
    // call 0 gives piece 0 and call 1 fails; with -1, calls 0 to 2 give pieces and call 3 ends.
    Result<std::string> next() override {
        const int i = calls_++;
        if (before_) before_(i);
        if (i == failAt_) return Error{"piece " + std::to_string(i) + " failed"};
        return i < 3 ? piece(i) : std::string();
    }

private:
    int calls_ = 0;
    int failAt_;
    std::function<void(int)> before_;
};

// Pieces without end, until the client goes; says when each is made and
// when it is destroyed.
class Endless : public BodySource {
public:
    // Keeps references to the fixture's state, because the server owns the source and the test has
    // no other way to see what becomes of it.
    Endless(std::mutex& mu, std::condition_variable& cv, int& made, bool& gone)
        : mu_(mu), cv_(cv), made_(made), gone_(gone) {}
    ~Endless() override {
        note([this] { gone_ = true; });
    }
    Result<std::string> next() override {
        note([this] { ++made_; });
        // Never empty, so the source itself never ends the body.
        return Pieces::piece(0);
    }

private:
    // Changes the state under the mutex, so a waiting test cannot miss it between checking its
    // condition and going to sleep. The lock is released before the notification, so the woken
    // thread need not wait for it.
    template <class Change>
    void note(Change change) {
        {
            std::lock_guard lock(mu_);
            change();
        }
        cv_.notify_all();
    }
    std::mutex& mu_;
    std::condition_variable& cv_;
    int& made_;
    bool& gone_;
};

class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_.fallback([](const Request&) { return textError(404, "404 page not found"); });
        router_.handle(
            "/hello", [](const Request&) { return htmlReply("hello"); }, Runs::onConnection);
        // Gives /csv-1, which never fails, /csv0, which fails before any piece exists, and /csv1,
        // which fails after one piece.
        for (int failAt : {-1, 0, 1}) {
            router_.handle("/csv" + std::to_string(failAt), [this, failAt](const Request&) {
                Response r;
                r.headers = {{"Content-Type", "text/csv; charset=utf-8"}};
                // Counts calls of next(), not requests; HeadMakesNoPiece relies on it staying at
                // 0.
                r.stream = std::make_shared<Pieces>(failAt, [this](int) { calls_.fetch_add(1); });
                return r;
            });
        }
        router_.handle("/held", [this](const Request&) {
            Response r;
            r.headers = {{"Content-Type", "text/csv; charset=utf-8"}};
            r.stream = std::make_shared<Pieces>(-1, [this](int i) {
                // Only the second piece waits, so the source is held up midway through the body.
                if (i != 1) return;
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return released_; });
            });
            return r;
        });
        router_.handle("/endless", [this](const Request&) {
            Response r;
            r.headers = {{"Content-Type", "text/csv; charset=utf-8"}};
            r.stream = std::make_shared<Endless>(mu_, cv_, made_, gone_);
            return r;
        });
        ServerOptions opt;
        opt.ioThreads = 1;  // one connection thread: a piece made there would hold every connection
        server_ = std::make_unique<HttpServer>(router_, opt);
        ASSERT_TRUE(server_->listen("0").ok());
        port_ = server_->port();
        thread_ = std::thread([this] { (void)server_->run(); });
    }
    void TearDown() override {
        // A test that failed early may have left a /held piece waiting; it is let go before the
        // server is stopped and joined. Releasing twice does no harm.
        release();
        server_->stop();
        thread_.join();
    }
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // `extra` has to be whole header lines, each with its own line end, because the final one
    // added here closes the head.
    std::string get(const std::string& path, const std::string& extra = "", const char* version = "HTTP/1.1") {
        return "GET " + path + " " + version + "\r\nHost: x\r\n" + extra + "\r\n";
    }

    Router router_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    unsigned short port_ = 0;
    std::atomic<int> calls_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    int made_ = 0;       // pieces of /endless
    bool gone_ = false;  // its source destroyed
};

TEST_F(StreamTest, ChunkedPlainOrGzipThenTheConnectionGoesOn) {
    // Taken before the requests and compared at the end: equal counts mean that the gzip work was
    // done on other threads.
    const std::uint64_t onConnection = compressionsOnConnectionThreads();
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        RawClient c(port_);
        // The second request is already waiting, so its answer parses only if the chunked body
        // before it ended exactly where it should.
        ASSERT_TRUE(c.send(get("/csv-1", gzip ? "Accept-Encoding: gzip\r\n" : "") + get("/hello")));
        auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200u);
        EXPECT_TRUE(r->complete);
        EXPECT_EQ(r->header("Transfer-Encoding"), "chunked");
        // The head leaves before the body is complete, so its length is not known yet.
        EXPECT_FALSE(r->header("Content-Length"));
        EXPECT_FALSE(r->header("ETag"));
        // Sent with the plain answer too, since the choice of encoding depends on the request
        // either way.
        EXPECT_EQ(r->header("Vary"), "Accept-Encoding");
        EXPECT_EQ(r->header("Content-Encoding").has_value(), gzip);
        EXPECT_EQ(gzip ? gunzipString(r->body) : r->body, Pieces::whole());
        if (gzip) {
            // Rules out a gzip wrapper around data that was hardly compressed.
            EXPECT_LT(r->body.size(), Pieces::whole().size() / 2);
        }
        auto next = c.read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "hello");
    }
    EXPECT_EQ(compressionsOnConnectionThreads(), onConnection);
}

// HTTP/1.0 has no chunked coding, so closing the connection is what marks the end of the body.
TEST_F(StreamTest, HttpOneZeroReadsToTheClose) {
    RawClient c(port_);
    ASSERT_TRUE(c.send(get("/csv-1", "", "HTTP/1.0")));
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_FALSE(r->header("Transfer-Encoding"));
    EXPECT_EQ(r->body, Pieces::whole());
}

TEST_F(StreamTest, HeadMakesNoPiece) {
    RawClient c(port_);
    ASSERT_TRUE(c.send("HEAD /csv-1 HTTP/1.1\r\nHost: x\r\n\r\n" + get("/hello")));
    auto h = c.read(true);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, 200u);
    EXPECT_EQ(h->header("Transfer-Encoding"), "chunked");
    auto next = c.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello");
    // Checked after the following answer has arrived, when the HEAD request is over.
    EXPECT_EQ(calls_.load(), 0);
}

// While nothing has been sent the status can still become 500, with a general text in place of the
// source's own message. Once the first piece is out the 200 stands, and only a chunked body
// without its end tells the client of the failure.
TEST_F(StreamTest, AFailureIsA500AtOnceAndACutBodyLater) {
    auto first = httpRequest(port_, "GET", "/csv0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 500u);
    EXPECT_EQ(first->body, "internal server error\n");

    RawClient c(port_);
    ASSERT_TRUE(c.send(get("/csv1")));
    auto cut = c.read();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 200u);
    EXPECT_FALSE(cut->complete);
    EXPECT_EQ(cut->body, Pieces::piece(0));
}

TEST_F(StreamTest, PiecesAreMadeOffTheConnectionThread) {
    RawClient held(port_);
    ASSERT_TRUE(held.send(get("/held")));
    // The second piece waits; the one connection thread still serves others.
    auto other = httpRequest(port_, "GET", "/hello");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, "hello");
    // Only after /hello was answered, which proves that the waiting piece did not occupy the
    // single connection thread.
    release();
    auto r = held.read();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->body, Pieces::whole());
}

// A client that goes away mid-answer: the write fails and the source goes
// with everything it holds (the sanitizer build sees any leak).
TEST_F(StreamTest, AClientLeavingMidwayFreesTheSource) {
    {
        // The inner scope closes the socket; the lock, declared later, is released before that.
        RawClient c(port_);
        ASSERT_TRUE(c.send(get("/endless")));
        std::unique_lock lock(mu_);
        // Waiting for three pieces makes sure that the body is under way when the client leaves.
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return made_ >= 3; }));
    }  // closed with the answer unread
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return gone_; }));
}

}  // namespace
