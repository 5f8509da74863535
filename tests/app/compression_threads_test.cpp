// Compression never runs on a thread that serves connections: a gzip client
// is answered from bytes compressed before they were published, or from a
// compression made on the handler pool.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/poll.hpp"
#include "app/publish.hpp"
#include "app/routes.hpp"
#include "common/gzip.hpp"
#include "http/server.hpp"
#include "support/feed_doc.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_routes.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

class CompressionThreads : public testing::Test {
protected:
    void SetUp() override {
        makeServiceRoutes(tdb, services, router);
        if (HasFatalFailure()) return;
        ServerOptions opt;
        opt.ioThreads = 2;
        opt.handlerThreads = 2;
        server = std::make_unique<HttpServer>(router, opt);
        ASSERT_TRUE(server->listen("0"));
        serving = std::thread([this] { (void)server->run(); });
    }
    void TearDown() override {
        server->stop();
        serving.join();
    }
    std::optional<RawResponse> get(const std::string& target, bool gzip) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
        return httpRequest(server->port(), "GET", target, headers);
    }

    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
    std::unique_ptr<HttpServer> server;
    std::thread serving;
};

// The recording waits on a lock another connection holds; the generation is
// already live, and gzip clients get it compressed without any connection
// thread compressing.
TEST_F(CompressionThreads, GzipClientsWhileTheRecordingWaits) {
    FeedServer feed;
    feed.setReply(FeedReply::ok(gzipString(feedDocument(utcSecondsAgo(60), manyStations(300, 0)))));
    tdb.exec("BEGIN EXCLUSIVE");
    const auto before = compressionsOnConnectionThreads();
    std::thread poll([&] { pollOnce(*services, feed.url()); });
    for (int i = 0; i < 500 && !services->publication.get()->live; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(services->publication.get()->live);

    auto zipped = get("/api/stations", true);
    auto plain = get("/api/stations", false);
    tdb.exec("ROLLBACK");
    poll.join();

    ASSERT_TRUE(zipped && plain);
    EXPECT_EQ(zipped->status, 200u);
    EXPECT_EQ(zipped->header("Content-Encoding").value_or(""), "gzip");
    EXPECT_EQ(gunzipString(zipped->body), plain->body);
    EXPECT_EQ(compressionsOnConnectionThreads(), before);
}

// Bytes that were never compressed, on every route that answers from the
// connection's thread: the compression is moved to the pool.
TEST_F(CompressionThreads, UncompressedLiveBytesAreCompressedOnThePool) {
    auto response = std::make_shared<StationsResponse>();
    response->LastUpdated = utcSecondsAgo(60);
    for (int i = 0; i < 50; ++i) {
        Station s;
        s.Name = "Station " + std::to_string(i);
        s.Address = std::to_string(i) + " rue Principale";
        s.Region = "Laval";
        s.Regular = 150 + i * 0.1;
        response->Stations.push_back(s);
    }
    publishLive(*services, makeGeneration(response));

    const auto before = compressionsOnConnectionThreads();
    auto plain = get("/api/stations", false);
    ASSERT_TRUE(plain);
    // Rendered once (on the pool), then answered from the connection thread.
    ASSERT_TRUE(get("/map", false));
    for (int round = 0; round < 2; ++round) {
        for (const char* target : {"/api/stations", "/map"}) {
            auto zipped = get(target, true);
            ASSERT_TRUE(zipped) << target;
            EXPECT_EQ(zipped->header("Content-Encoding").value_or(""), "gzip") << target;
        }
    }
    EXPECT_EQ(gunzipString(get("/api/stations", true)->body), plain->body);
    EXPECT_EQ(compressionsOnConnectionThreads(), before);
}

}  // namespace
