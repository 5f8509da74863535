/*
 * Exercises metric collection and its text output, figures read from the running test process
 * itself, and digest encodings. A Histogram sorts durations into buckets by bounds in seconds, and
 * MetricsText writes it beside plain samples in the Prometheus text format, where the buckets
 * become cumulative. The expected text is compared whole, so the order of calls on MetricsText is
 * the order of its lines.
 */
#include "common/metrics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "common/digest.hpp"
#include "common/process_stats.hpp"

using namespace vorlane;

using namespace std::chrono_literals;

TEST(Histogram, BoundsAreInclusiveAndTheRestGoesToInf) {
    Histogram h({0.001, 0.01});
    // One nanosecond decides the bucket: 1000000ns equals the 0.001 bound and stays in the first,
    // 1000001ns falls in the second. The negative duration counts in the first bucket but adds
    // nothing to the sum.
    for (std::chrono::nanoseconds d : {0ns, 1000000ns, 1000001ns, 10000000ns, 10000001ns, 5000000000ns, -3ns})
        h.observe(d);
    EXPECT_EQ(h.counts(), (std::vector<std::uint64_t>{3, 2, 2}));
    EXPECT_DOUBLE_EQ(h.sumSeconds(), 0.001 + 0.001000001 + 0.01 + 0.010000001 + 5);
}

TEST(MetricsText, WritesFamiliesLabelsAndCumulativeBuckets) {
    MetricsText t;
    t.family("app_requests_total", "counter", "Requests, by route\\status.\nSecond line.");
    t.sample("app_requests_total", {{"route", "/a\"b\\c\nd"}, {"code", "2xx"}}, std::uint64_t{12});
    t.family("app_up", "gauge", "Up.");
    t.sample("app_up", {}, 1.5);
    t.sample("app_up", {}, 1e21);
    Histogram h({0.5, 1});
    h.observe(250ms);
    // Two seconds is past both bounds, so it shows up only under +Inf: the buckets read 1, 1, 2
    // and the sum is 0.25 + 2 = 2.25.
    h.observe(2s);
    t.family("app_seconds", "histogram", "Durations.");
    t.histogram("app_seconds", {{"route", "/x"}}, h);
    t.histogram("app_seconds", {}, Histogram({1}));
    EXPECT_EQ(t.text(),
              "# HELP app_requests_total Requests, by route\\\\status.\\nSecond line.\n"
              "# TYPE app_requests_total counter\n"
              "app_requests_total{route=\"/a\\\"b\\\\c\\nd\",code=\"2xx\"} 12\n"
              "# HELP app_up Up.\n"
              "# TYPE app_up gauge\n"
              "app_up 1.5\n"
              "app_up 1e+21\n"
              "# HELP app_seconds Durations.\n"
              "# TYPE app_seconds histogram\n"
              "app_seconds_bucket{route=\"/x\",le=\"0.5\"} 1\n"
              "app_seconds_bucket{route=\"/x\",le=\"1\"} 1\n"
              "app_seconds_bucket{route=\"/x\",le=\"+Inf\"} 2\n"
              "app_seconds_sum{route=\"/x\"} 2.25\n"
              "app_seconds_count{route=\"/x\"} 2\n"
              "app_seconds_bucket{le=\"1\"} 0\n"
              "app_seconds_bucket{le=\"+Inf\"} 0\n"
              "app_seconds_sum 0\n"
              "app_seconds_count 0\n");
}

TEST(ProcessStats, DescribesThisProcess) {
    auto s = readProcessStats();
    ASSERT_TRUE(s);
    EXPECT_GT(s->residentBytes, 1u << 20);
    EXPECT_GE(s->virtualBytes, s->residentBytes);
    EXPECT_GE(s->openFds, 3u);  // standard input, output and error at least
    EXPECT_GE(s->maxFds, s->openFds);
    EXPECT_GE(s->cpuSeconds, 0);
    const double now = static_cast<double>(std::time(nullptr));
    // The extra second leaves room for rounding between the two clock readings.
    EXPECT_LE(s->startTimeSeconds, now + 1);
    EXPECT_GT(s->startTimeSeconds, now - 3600);  // a test program is minutes old at most
}

TEST(Digest, KnownVectors) {
    Sha256 d = sha256("abc");
    EXPECT_EQ(base64(d.data(), d.size()), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // Same digest, other alphabet: + becomes -, / becomes _, and the closing = is dropped.
    EXPECT_EQ(base64Url(d.data(), d.size()), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    struct Case {
        const char* in;
        const char* b64;
        const char* b64url;
    } cases[] = {{"", "", ""},
                 {"f", "Zg==", "Zg"},
                 {"fo", "Zm8=", "Zm8"},
                 {"foo", "Zm9v", "Zm9v"},
                 {"foob", "Zm9vYg==", "Zm9vYg"},
                 {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                 {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        auto p = reinterpret_cast<const unsigned char*>(c.in);
        // The inputs grow from zero to six bytes, so each remainder modulo three, and with it each
        // padding length, comes up twice or more.
        EXPECT_EQ(base64(p, std::strlen(c.in)), c.b64) << c.in;
        EXPECT_EQ(base64Url(p, std::strlen(c.in)), c.b64url) << c.in;
    }
}
