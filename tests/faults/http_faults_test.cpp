// Bad and heavy requests on the real executable's routes: each gets a
// clean 4xx or the normal answer, and the process keeps serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/feed_doc.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

// One service for the whole suite: every case must leave it serving.
class HttpFaults : public testing::Test {
protected:
    static void SetUpTestSuite() {
        env_ = new ServiceEnv;
        FeedStation a;
        a.address = "12 rue Principale";
        a.region = "Laval";
        env_->feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), {a}))));
        svc_ = new ServiceProcess(env_->vars());
        if (!waitForStatus(env_->port, "/api/stations", 200) ||
            !waitForStatus(env_->port, "/api/stats/region?region=Laval&days=1", 200))
            ADD_FAILURE() << svc_->log();
        // The recording follows the publish.
        for (int i = 0; i < 100; ++i) {
            auto r = httpRequest(env_->port, "GET", "/api/stats");
            if (r && r->body != "{\"snapshots\":null}\n") break;
            std::this_thread::sleep_for(20ms);
        }
    }
    static void TearDownTestSuite() {
        delete svc_;
        delete env_;
    }
    void TearDown() override {
        // Still serving, still the same process.
        auto r = httpRequest(port(), "GET", "/api/stations");
        ASSERT_TRUE(r) << svc_->log();
        EXPECT_EQ(r->status, 200u);
        EXPECT_EQ(svc_->waitExit(0ms), -1) << svc_->log();
    }
    static unsigned short port() { return env_->port; }
    static std::string body(const std::string& target) {
        auto r = httpRequest(port(), "GET", target);
        return r ? r->body : "<no answer>";
    }
    static ServiceEnv* env_;
    static ServiceProcess* svc_;
};

ServiceEnv* HttpFaults::env_ = nullptr;
ServiceProcess* HttpFaults::svc_ = nullptr;

std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

}  // namespace

TEST_F(HttpFaults, VeryLongTargetsAreRefusedCleanly) {
    for (std::size_t size : {20000u, 100000u, 1000000u}) {
        for (const std::string& target : {"/api/stations?x=" + std::string(size, 'a'), "/" + std::string(size, 'b'),
                                          "/map?" + std::string(size, '%')}) {
            SCOPED_TRACE(target.substr(0, 8) + "... of " + std::to_string(size) + " bytes");
            RawClient c(port());
            c.send(get(target));  // may stop short once the server has answered and closed
            auto r = c.read();
            ASSERT_TRUE(r) << "no answer";
            EXPECT_TRUE(r->status == 431u || r->status == 400u) << r->status;
        }
    }
    // Under the header limit: the normal answer.
    std::string padded = "/api/stats?days=7&pad=" + std::string(12000, 'p');
    EXPECT_EQ(body(padded), body("/api/stats"));
}

TEST_F(HttpFaults, UnknownMethodsGetTheRoutesAnswer) {
    const std::string stations = body("/api/stations");
    const std::string regions = body("/api/regions");
    for (const char* method : {"BREW", "PURGE", "M-SEARCH", "DELETE", "OPTIONS", "PROPFIND", "X"}) {
        SCOPED_TRACE(method);
        for (const auto& [target, want] : {std::pair{"/api/stations", stations}, {"/api/regions", regions}}) {
            RawClient c(port());
            c.send(std::string(method) + " " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
            auto r = c.read();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200u);
            EXPECT_EQ(r->body, want);
        }
        auto page = std::make_unique<RawClient>(port());
        page->send(std::string(method) + " /map HTTP/1.1\r\nHost: localhost\r\n\r\n");
        auto r = page->read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200u);
        EXPECT_NE(r->body.find("id=\"map-stations\""), std::string::npos);
    }
    // Not a method at all, or no usable target: 400.
    for (const char* line : {"G\x01T /api/stations HTTP/1.1", "GET\t/api/stations HTTP/1.1", "OPTIONS * HTTP/1.1",
                             "GET api/stations HTTP/1.1", "GET /api/stations HTTP/9.9"}) {
        SCOPED_TRACE(line);
        RawClient c(port());
        c.send(std::string(line) + "\r\nHost: localhost\r\n\r\n");
        auto r = c.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400u);
    }
}

TEST_F(HttpFaults, RequestBodiesAreDrainedOrRefused) {
    const std::string stations = body("/api/stations");
    const std::string stats = body("/api/stats");
    // A body is read past and the next request on the connection answered.
    {
        RawClient c(port());
        std::string big(500000, 'x');
        c.send("POST /api/stations HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(big.size()) +
               "\r\n\r\n" + big + get("/api/stats"));
        auto a = c.read();
        auto b = c.read();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->body, stations);
        EXPECT_EQ(b->body, stats);
    }
    {
        RawClient c(port());
        c.send(
            "POST /api/stats HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n" +
            get("/api/stations"));
        auto a = c.read();
        auto b = c.read();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->body, stats);
        EXPECT_EQ(b->body, stations);
    }
    // Over 1 MiB: 413 as soon as the size is known, before the body is sent.
    for (const std::string& head :
         {std::string("POST /api/stations HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n"),
          std::string("POST /map HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10000000000\r\n"
                      "Expect: 100-continue\r\n\r\n")}) {
        SCOPED_TRACE(head.substr(0, 20));
        RawClient c(port());
        c.send(head);
        auto r = c.read(false, 2000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413u);
        EXPECT_TRUE(c.closedWithin(2000));
    }
    // A chunked body that grows past 1 MiB: refused once it does.
    {
        RawClient c(port());
        c.send("POST /api/regions HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n");
        std::string chunk = "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
        for (int i = 0; i < 24 && c.send(chunk); ++i) {
        }
        auto r = c.read(false, 3000);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413u);
    }
}

// Only a body framed by Content-Length or by exactly "chunked" can be read
// past; with any other transfer coding the server cannot tell where the body
// ends, so what follows must never be taken for the next request: the
// answer is an error and the connection ends with it.
TEST_F(HttpFaults, TransferCodingsOtherThanChunkedEndTheConnection) {
    const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";  // 15 bytes
    const std::string smuggled = get("/api/regions");
    struct Case {
        const char* what;
        std::string head;  // request line and header fields, no blank line
        unsigned status;
    } cases[] = {
        {"unknown coding", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", 501},
        {"unknown coding, Content-Length too",
         "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 15\r\n", 501},
        {"identity", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n", 501},
        {"a coding list", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
        {"a list over two fields",
         "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
        {"chunked not last", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n", 400},
        {"chunked twice", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n", 400},
        {"chunked twice, two fields",
         "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
        {"chunked with a parameter", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;x=1\r\n", 501},
        {"empty coding", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: \r\n", 400},
        {"only commas", "POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ,\r\n", 400},
        {"chunked and Content-Length",
         "POST /api/stats HTTP/1.1\r\nHost: x\r\nContent-Length: 15\r\nTransfer-Encoding: chunked\r\n", 400},
        {"HTTP/1.0 with chunked", "POST /api/stats HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n", 400},
        {"on a GET", "GET /api/stations HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(port());
        client.send(c.head + "\r\n" + chunks + smuggled);
        auto r = client.read(false, 3000);
        ASSERT_TRUE(r) << "no answer";
        EXPECT_EQ(r->status, c.status) << r->body;
        EXPECT_EQ(r->header("Connection").value_or(""), "close");
        EXPECT_TRUE(client.closedWithin(3000)) << "the connection stayed open";
        EXPECT_FALSE(client.read(false, 200)) << "the bytes after the header were answered as a request";
    }
    // The coding name is case-insensitive, and a list may hold empty elements.
    for (const char* coding : {"CHUNKED", "Chunked", "chunked,", " chunked "}) {
        SCOPED_TRACE(coding);
        RawClient client(port());
        client.send(std::string("POST /api/stats HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: ") + coding + "\r\n\r\n" +
                    chunks + smuggled);
        auto a = client.read();
        auto b = client.read();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->status, 200u);
        EXPECT_EQ(b->body, body("/api/regions"));
    }
}

TEST_F(HttpFaults, Http10WithoutHost) {
    RawClient c(port());
    c.send("GET /api/stations HTTP/1.0\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, body("/api/stations"));
    EXPECT_TRUE(c.closedWithin(2000));  // 1.0 without keep-alive: one answer

    RawClient page(port());
    page.send("GET /map HTTP/1.0\r\n\r\n");
    auto p = page.read();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->status, 200u);
    // HTTP/1.1 without Host is the client's error.
    RawClient bad(port());
    bad.send("GET /api/stations HTTP/1.1\r\n\r\n");
    auto b = bad.read();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->status, 400u);
}

// A pair with a broken escape reads as absent; the request is answered as
// if the pair were not there.
TEST_F(HttpFaults, InvalidEscapesInTheQueryReadAsAbsent) {
    const std::string week = body("/api/stats");
    const std::string laval = body("/api/stats/region?region=Laval");
    ASSERT_NE(laval, "{\"snapshots\":null}\n");
    struct Case {
        std::string target;
        unsigned status;
        std::string body;  // empty: not compared
    } cases[] = {
        {"/api/stats?days=%zz", 200, week},
        {"/api/stats?days=%7", 200, week},
        {"/api/stats?days=7&x=%", 200, week},
        {"/api/stats?%G1=0&days=7", 200, week},
        {"/api/stats/region?region=%zz", 400, "missing region parameter\n"},
        {"/api/stats/region?region=%zz&region=Laval", 200, laval},
        {"/api/stats/region?region=Laval&days=%%30", 200, laval},
        {"/stats/content?region=%&days=%zz", 200, ""},
        {"/map?%%%=1", 200, ""},
        {"/stats?region=%c3%", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = httpRequest(port(), "GET", c.target);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        if (!c.body.empty()) {
            EXPECT_EQ(r->body, c.body);
        }
    }
}

// Out of descriptors: the service starts with its soft open-file limit
// raised to the hard one, and when connections use up even that, accept
// fails (EMFILE) without ending the accept loop: once descriptors come
// free, waiting clients are served.
namespace {

// Descriptors a process has open with a number below `limit` (one it
// inherited above its limit takes no place).
std::size_t openDescriptorsBelow(pid_t pid, int limit) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
    std::size_t n = 0;
    for (; !ec && it != end; it.increment(ec))
        if (std::stoi(it->path().filename().string()) < limit) ++n;
    return n;
}

}  // namespace

TEST(HttpDescriptors, RunningOutOfDescriptorsDoesNotEndTheAcceptLoop) {
    ServiceEnv env;
    FeedStation a;
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), {a}))));
    const std::string wrapper = env.dir + "/limited.sh";
    {
        std::ofstream w(wrapper);
        w << "#!/bin/sh\nulimit -S -n 100 && ulimit -H -n 200 && exec '" << VORLANE_BINARY << "'\n";
    }
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    ServiceProcess svc(env.vars(), wrapper);
    ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc.log();
    std::ifstream limits("/proc/" + std::to_string(svc.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) break;
    EXPECT_NE(line.find(" 200 "), std::string::npos) << line;
    EXPECT_EQ(line.find(" 100 "), std::string::npos) << line;

    // More connections than descriptors; each sends half a header, so the
    // server holds it open.
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 300; ++i) {
        crowd.push_back(std::make_unique<RawClient>(env.port));
        crowd.back()->send("GET /api/stations HTTP/1.1\r\nHost: x\r\n");
    }
    // Every descriptor taken before the next client comes (however long a
    // loaded machine takes to accept the crowd).
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (openDescriptorsBelow(svc.pid(), 200) < 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(openDescriptorsBelow(svc.pid(), 200), 200u) << svc.log();
    RawClient waiting(env.port);  // queued behind the crowd
    waiting.send("GET /api/stations HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(waiting.read(false, 300)) << "answered although descriptors should be exhausted";
    crowd.clear();
    auto late = waiting.read(false, 5000);
    ASSERT_TRUE(late) << svc.log();
    EXPECT_EQ(late->status, 200u);
    EXPECT_EQ(svc.waitExit(0ms), -1) << svc.log();
    auto again = httpRequest(env.port, "GET", "/api/stations");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200u);
}
