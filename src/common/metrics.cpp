/*
 * Collects durations in fixed buckets without locks and writes metrics as Prometheus text.
 * Histogram::observe adds to one bucket and to a running sum; MetricsText::histogram later reads
 * both and turns the buckets into cumulative counts. The output grows in one string, in call
 * order, so a caller opens each family before adding its samples.
 */
#include "common/metrics.hpp"

#include <charconv>
#include <cmath>

namespace vorlane {

Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(new std::atomic<std::uint64_t>[bounds_.size() + 1]) {
    // Rounded, not truncated, so a product that falls just under a whole nanosecond still gives
    // the intended bound.
    for (double b : bounds_) boundsNanos_.push_back(static_cast<std::int64_t>(std::llround(b * 1e9)));
    for (std::size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

void Histogram::observe(std::chrono::nanoseconds d) {
    // A negative duration counts as zero; cast to unsigned, it would add a huge value to the sum.
    const std::int64_t n = d.count() < 0 ? 0 : d.count();
    std::size_t i = 0;
    while (i < boundsNanos_.size() && n > boundsNanos_[i]) ++i;
    // Upper bounds are inclusive: with a first bound of 0.01, exactly 10,000,000 ns lands in
    // bucket 0 and one nanosecond more in bucket 1. Past the last bound, i is the +Inf slot. Count
    // and sum are separate relaxed additions, so a reader may see one without the other.
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    sumNanos_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
}

std::vector<std::uint64_t> Histogram::counts() const {
    std::vector<std::uint64_t> c(bounds_.size() + 1);
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = counts_[i].load(std::memory_order_relaxed);
    return c;
}

double Histogram::sumSeconds() const { return static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9; }

std::vector<double> requestSecondsBounds() {
    return {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 10};
}

std::vector<double> pollSecondsBounds() { return {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120}; }

namespace {

void appendNumber(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
    } else if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
    } else {
        char buf[32];
        // Shortest form that reads back to the same double, so 0.0001 comes out as 1e-04. It fits
        // in 32 characters, hence no check of the result.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
}

void appendNumber(std::string& out, std::uint64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Double quotes are escaped in label values only; help text keeps them as they are.
void appendEscaped(std::string& out, std::string_view s, bool quotes) {
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quotes)
            out += "\\\"";
        else
            out += c;
    }
}

}  // namespace

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
    out_.append("# HELP ").append(name).push_back(' ');
    appendEscaped(out_, help, false);
    out_.append("\n# TYPE ").append(name).push_back(' ');
    out_.append(type).push_back('\n');
}

void MetricsText::series(std::string_view name, std::string_view suffix, const Labels& labels, std::string_view le) {
    out_.append(name).append(suffix);
    // An empty le means no le label, and a series without labels gets no braces.
    if (labels.empty() && le.empty()) return;
    out_.push_back('{');
    bool first = true;
    auto label = [&](std::string_view k, std::string_view v) {
        if (!first) out_.push_back(',');
        first = false;
        out_.append(k).append("=\"");
        appendEscaped(out_, v, true);
        out_.push_back('"');
    };
    for (const auto& [k, v] : labels) label(k, v);
    if (!le.empty()) label("le", le);
    out_.push_back('}');
}

void MetricsText::sample(std::string_view name, const Labels& labels, double value) {
    series(name, "", labels, "");
    out_.push_back(' ');
    appendNumber(out_, value);
    out_.push_back('\n');
}

// Kept apart from the double overload so that counts above 2^53 stay exact.
void MetricsText::sample(std::string_view name, const Labels& labels, std::uint64_t value) {
    series(name, "", labels, "");
    out_.push_back(' ');
    appendNumber(out_, value);
    out_.push_back('\n');
}

void MetricsText::histogram(std::string_view name, const Labels& labels, const Histogram& h) {
    // One snapshot feeds both the buckets and _count, so the +Inf bucket and _count agree even
    // while others observe. Counts 2, 0, 1 are written as 2, 2, 3, then _count 3.
    const auto counts = h.counts();
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        running += counts[i];
        std::string le;
        if (i < h.bounds().size())
            appendNumber(le, h.bounds()[i]);
        else
            le = "+Inf";
        series(name, "_bucket", labels, le);
        out_.push_back(' ');
        appendNumber(out_, running);
        out_.push_back('\n');
    }
    series(name, "_sum", labels, "");
    out_.push_back(' ');
    appendNumber(out_, h.sumSeconds());
    out_.push_back('\n');
    series(name, "_count", labels, "");
    out_.push_back(' ');
    appendNumber(out_, running);
    out_.push_back('\n');
}

}  // namespace vorlane
