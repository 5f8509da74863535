#pragma once
// Counting for /metrics: relaxed atomic counters and fixed-bucket
// histograms, cheap enough for every request, and the Prometheus text
// exposition format (0.0.4) they are written in.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane {

class Counter {
public:
    void add(std::uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return v_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> v_{0};
};

class Histogram {
public:
    // Upper bounds in seconds, increasing; +Inf comes last by itself.
    explicit Histogram(std::vector<double> bounds);
    void observe(std::chrono::nanoseconds d);

    const std::vector<double>& bounds() const { return bounds_; }
    // Per bucket (the last is +Inf), not cumulative.
    std::vector<std::uint64_t> counts() const;
    double sumSeconds() const;

private:
    std::vector<double> bounds_;
    std::vector<std::int64_t> boundsNanos_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
    std::atomic<std::uint64_t> sumNanos_{0};
};

// Bounds for request handling (0.1 ms to 10 s) and for polls (10 ms to 2 min).
std::vector<double> requestSecondsBounds();
std::vector<double> pollSecondsBounds();

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

class MetricsText {
public:
    // The HELP and TYPE lines that open a family ("counter", "gauge", "histogram").
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, const Labels& labels, double value);
    void sample(std::string_view name, const Labels& labels, std::uint64_t value);
    // name_bucket{…,le=…} (cumulative), name_sum, name_count.
    void histogram(std::string_view name, const Labels& labels, const Histogram& h);

    const std::string& text() const { return out_; }

private:
    void series(std::string_view name, std::string_view suffix, const Labels& labels, std::string_view le);
    std::string out_;
};

}  // namespace vorlane
