// fetchAndParse against a local feed server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ingest/feed.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/ports.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

const std::string kFeedJson =
    R"({"type":"FeatureCollection","metadata":{"generated_at":"2026-04-04T18:15:00Z"},"features":[)"
    R"({"geometry":{"coordinates":[-71.2,46.8]},"properties":{"Name":"A","Region":"Capitale-Nationale","Prices":[)"
    R"({"GasType":"R\u00e9gulier","Price":"150.9\u00a2","IsAvailable":true}]}},)"
    R"({"geometry":{"coordinates":[-73.6,45.5]},"properties":{"Name":"B","Region":"Montr\u00e9al","Prices":[)"
    R"({"GasType":"R\u00e9gulier","Price":"155.9\u00a2","IsAvailable":true},{"GasType":"Diesel","Price":"170.9","IsAvailable":true}]}}]})";

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class FeedFetch : public testing::Test {
protected:
    // The time-out is set outside the fixture, so a test's 300 ms would otherwise carry over into
    // the next test.
    void TearDown() override { setFetchTimeoutForTests(0ms); }
    // Each test gets its own fixture and therefore its own server, so request counts start from
    // zero.
    FeedServer server;
    const std::string gz = gzipString(kFeedJson);
};

// A failed ASSERT leaves only this helper; the calling test goes on with its remaining checks.
void expectTwoStations(const Result<StationsResponse>& r) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->LastUpdated, "2026-04-04T18:15:00Z");
    ASSERT_EQ(r->Stations.size(), 2u);
    EXPECT_EQ(r->Stations[1].Name, "B");
    // The feed holds this price as the text "170.9", so a number here shows that it was converted.
    EXPECT_EQ(r->Stations[1].Diesel, 170.9);
}

TEST_F(FeedFetch, SendsItsTwoHeadersAndParses) {
    server.setReply(FeedReply::ok(gz));
    testing::internal::CaptureStderr();
    auto r = fetchAndParse(server.url());
    // Ends the capture before the first check, so that a failing assertion cannot leave stderr
    // redirected.
    std::string log = testing::internal::GetCapturedStderr();
    expectTwoStations(r);

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, "/stations.geojson.gz");
    EXPECT_EQ(reqs[0].header("Accept-Encoding"), "gzip");
    // Counted as well as compared, so that a second copy of the header would be noticed.
    EXPECT_EQ(reqs[0].headerCount("Accept-Encoding"), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "vorlane-quebec-map/1.0");
    EXPECT_EQ(reqs[0].headerCount("User-Agent"), 1u);

    std::size_t fetching = log.find("Fetching GeoJSON data from upstream...\n");
    std::size_t parsed = log.find("Parsed 2 stations (last updated: 2026-04-04T18:15:00Z)\n");
    EXPECT_NE(fetching, std::string::npos) << log;
    EXPECT_NE(parsed, std::string::npos) << log;
    EXPECT_LT(fetching, parsed);
}

TEST_F(FeedFetch, ContentEncodingGzipIsNotDecodedTwice) {
    // The header is true, as the body is gzip, but it was compressed just once. If the transfer
    // undid it because of this header, the gzip reader would be handed plain JSON and fail.
    server.setReply(FeedReply::ok(gz, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}));
    expectTwoStations(fetchAndParse(server.url()));
}

TEST_F(FeedFetch, BodyArrivingInSmallPieces) {
    FeedReply reply = FeedReply::ok(gz);
    // Pieces this small split the compressed data at arbitrary places, so decoding has to carry on
    // from one piece to the next.
    reply.chunkSize = 16;
    server.setReply(reply);
    expectTwoStations(fetchAndParse(server.url()));
}

TEST_F(FeedFetch, StatusOtherThan200) {
    // 201 and 204 count as failures too, although they are success codes: only 200 is taken as a
    // feed.
    for (int status : {500, 304, 404, 204, 201}) {
        // 304 and 204 carry no body in HTTP. The others get a valid feed, which must not be parsed
        // in spite of that.
        server.setReply(FeedReply::withStatus(status, status == 304 || status == 204 ? "" : gz));
        auto r = fetchAndParse(server.url());
        ASSERT_FALSE(r) << status;
        EXPECT_EQ(r.error().message, "unexpected status: " + std::to_string(status));
    }
}

TEST_F(FeedFetch, FailedStatusDoesNotWaitForTheBody) {
    // A 500 whose body never comes: answered at once, not at the time-out.
    FeedReply reply = FeedReply::withStatus(500, std::string(1000, 'x'));
    reply.truncateAt = 0;
    reply.hangAfterTruncate = true;
    server.setReply(reply);
    // Far above the 3 s bound below, so waiting for the body would fail the test on time as well
    // as on the message.
    setFetchTimeoutForTests(5000ms);
    auto start = std::chrono::steady_clock::now();
    auto r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unexpected status: 500");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(FeedFetch, PlainJsonBodyIsNoGzip) {
    server.setReply(FeedReply::ok(kFeedJson, {{"Content-Type", "application/json"}}));
    auto r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    // Plain JSON lacks the two bytes that open gzip data, so it fails at the gzip header and never
    // reaches the JSON stage.
    EXPECT_TRUE(startsWith(r.error().message, "gzip reader: ")) << r.error().message;
}

TEST_F(FeedFetch, TruncatedGzip) {
    // Connection closed before Content-Length bytes arrived.
    FeedReply cut = FeedReply::ok(gz);
    // Half the data is well past the gzip header, so the reader opens and the failure belongs to
    // the decoding stage.
    cut.truncateAt = gz.size() / 2;
    server.setReply(cut);
    auto r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "decoding geojson: ")) << r.error().message;

    // A complete answer whose gzip data is cut.
    server.setReply(FeedReply::ok(gz.substr(0, gz.size() / 2)));
    r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "decoding geojson: ")) << r.error().message;

    // Cut inside the gzip header.
    cut.truncateAt = 4;
    // Four bytes are less than the 10-byte fixed gzip header, so the same kind of cut is now
    // reported one stage earlier.
    server.setReply(cut);
    r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "gzip reader: ")) << r.error().message;
}

TEST_F(FeedFetch, RefusedConnection) {
    // A port that was just found free has no listener, so the connection is refused.
    auto r = fetchAndParse("http://127.0.0.1:" + std::to_string(freePort()) + "/stations.geojson.gz");
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "fetching data: ")) << r.error().message;
    // Some cause has to follow the prefix.
    EXPECT_GT(r.error().message.size(), std::string("fetching data: ").size());
}

TEST_F(FeedFetch, StallIsCutByTheTimeOut) {
    FeedReply stall;
    stall.stall = true;
    server.setReply(stall);
    setFetchTimeoutForTests(300ms);
    auto start = std::chrono::steady_clock::now();
    auto r = fetchAndParse(server.url());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "fetching data: ")) << r.error().message;
    // The lower bound shows that the time-out ended the call and not some earlier error; 50 ms are
    // allowed for timer slack.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 3s);
}

TEST_F(FeedFetch, TimeOutWhileReadingTheBody) {
    // The answer has begun, so the time-out is the reading stage's failure.
    FeedReply slow = FeedReply::ok(gz);
    // Sends half the body and then keeps the connection open, so that the client's own time-out
    // has to end the wait.
    slow.truncateAt = gz.size() / 2;
    slow.hangAfterTruncate = true;
    server.setReply(slow);
    setFetchTimeoutForTests(300ms);
    auto r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "decoding geojson: ")) << r.error().message;

    // Headers in, not one body byte: the gzip reader was waiting.
    slow.truncateAt = 0;
    server.setReply(slow);
    r = fetchAndParse(server.url());
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "gzip reader: ")) << r.error().message;
}

TEST_F(FeedFetch, StopsReadingAfterTheDocument) {
    // The value is complete; the rest of the body never comes and is not awaited.
    std::string body = gz + std::string(100000, 'x');
    FeedReply reply = FeedReply::ok(body);
    // The whole feed and ten bytes of filler arrive, then nothing. Reading on to the announced
    // length would run into the 5 s time-out, beyond the 3 s bound below.
    reply.truncateAt = gz.size() + 10;
    reply.hangAfterTruncate = true;
    server.setReply(reply);
    setFetchTimeoutForTests(5000ms);
    auto start = std::chrono::steady_clock::now();
    expectTwoStations(fetchAndParse(server.url()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(FeedFetch, FollowsRedirects) {
    server.setReply("/stations.geojson.gz", FeedReply::ok(gz));
    // The first hop names a full URL and the second only a path, which has to be resolved against
    // the server it came from.
    FeedReply moved = FeedReply::redirect(server.url("/older"), 301);
    moved.body = "<html>moved</html>";  // a followed answer's body is not the feed
    server.setReply("/old", moved);
    server.setReply("/older", FeedReply::redirect("/stations.geojson.gz", 302));
    expectTwoStations(fetchAndParse(server.url("/old")));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].target, "/stations.geojson.gz");
    // The last request is checked because the two headers have to survive both redirects.
    EXPECT_EQ(reqs[2].header("User-Agent"), "vorlane-quebec-map/1.0");
    EXPECT_EQ(reqs[2].header("Accept-Encoding"), "gzip");
}

TEST_F(FeedFetch, RedirectLimits) {
    server.setReply("/loop", FeedReply::redirect(server.url("/loop")));
    auto r = fetchAndParse(server.url("/loop"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "fetching data: ")) << r.error().message;
    // The limit stops the loop after 1 + 10 requests; the answer to the eleventh is not followed.
    EXPECT_EQ(server.requestCount(), 11u);  // the first request and ten redirects

    // Never from the network to a local file.
    server.setReply("/to-file", FeedReply::redirect("file:///etc/passwd"));
    r = fetchAndParse(server.url("/to-file"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(startsWith(r.error().message, "fetching data: ")) << r.error().message;
}

TEST_F(FeedFetch, ReadsAFileUrl) {
    // A writable array, since mkstemp replaces the X letters in place with the name it chose.
    char path[] = "/tmp/vorlane-feed-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, gz.data(), gz.size()), static_cast<ssize_t>(gz.size()));
    close(fd);
    auto r = fetchAndParse(std::string("file://") + path);
    auto missing = fetchAndParse(std::string("file://") + path + ".missing");
    // Both fetches are done and the file is removed before their results are checked, so a failed
    // check leaves no file behind.
    std::remove(path);
    expectTwoStations(r);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(startsWith(missing.error().message, "fetching data: ")) << missing.error().message;
}

TEST_F(FeedFetch, BadUrlsAndSchemes) {
    // These cannot be parsed as URLs, so they fail before a transfer is attempted.
    for (const char* url : {"http://[::1", "", "not a url", "http://exa mple.com/"}) {
        auto r = fetchAndParse(url);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(startsWith(r.error().message, "creating request: ")) << url << ": " << r.error().message;
    }
    // Well formed but with a scheme that is not accepted, so the request can be created and the
    // failure comes from the fetching stage.
    for (const char* url : {"ftp://127.0.0.1/stations.geojson.gz", "gopher://127.0.0.1/", "xyz://host/"}) {
        auto r = fetchAndParse(url);
        ASSERT_FALSE(r) << url;
        EXPECT_TRUE(startsWith(r.error().message, "fetching data: ")) << url << ": " << r.error().message;
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
