#include "web/chart_series.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/timefmt.hpp"

namespace vorlane {

namespace {

std::optional<std::int64_t> millis(const std::string& rfc3339) {
    auto t = parseRfc3339(rfc3339);
    if (!t) return std::nullopt;
    return t->unixSeconds * 1000 + t->nanos / 1000000;
}

// One span's records folded together.
class SpanFold {
public:
    void add(const Snapshot& s) {
        regular_.add(s.RegularAvg);
        super_.add(s.SuperAvg);
        diesel_.add(s.DieselAvg);
        if (s.RegularMin > 0 && (min_ <= 0 || s.RegularMin < min_)) min_ = s.RegularMin;
        if (s.RegularMax > 0 && s.RegularMax > max_) max_ = s.RegularMax;
        last_ = &s;
    }
    bool empty() const { return last_ == nullptr; }
    Snapshot take() {
        Snapshot out;
        out.GeneratedAt = last_->GeneratedAt;
        out.FetchedAt = last_->FetchedAt;
        out.StationCount = last_->StationCount;
        out.RegularAvg = regular_.value();
        out.RegularMin = min_;
        out.RegularMax = max_;
        out.SuperAvg = super_.value();
        out.DieselAvg = diesel_.value();
        *this = SpanFold();
        return out;
    }

private:
    struct Mean {
        double sum = 0;
        std::size_t n = 0;
        void add(double v) {
            if (v > 0) sum += v, ++n;
        }
        double value() const { return n ? sum / static_cast<double>(n) : 0; }
    };
    Mean regular_, super_, diesel_;
    double min_ = 0, max_ = 0;
    const Snapshot* last_ = nullptr;
};

}  // namespace

std::vector<Snapshot> summariseSeries(std::span<const Snapshot> rows, std::size_t limit) {
    if (rows.size() <= limit) return {rows.begin(), rows.end()};
    if (limit == 0) return {};

    std::vector<std::optional<std::int64_t>> times;
    times.reserve(rows.size());
    std::optional<std::int64_t> first, last;
    for (const Snapshot& s : rows) {
        times.push_back(millis(s.GeneratedAt));
        if (const auto& t = times.back()) {
            first = first ? std::min(*first, *t) : *t;
            last = last ? std::max(*last, *t) : *t;
        }
    }
    // Span k holds [first + k·w, first + (k+1)·w) with w = (last − first + 1 ms) / limit.
    const auto width = static_cast<__int128>(first ? *last - *first + 1 : 1);
    std::vector<Snapshot> out;
    out.reserve(limit);
    SpanFold fold;
    std::size_t span = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (times[i]) {
            auto k = static_cast<std::size_t>(static_cast<__int128>(*times[i] - *first) * limit / width);
            k = std::min(k, limit - 1);
            if (k > span) {
                if (!fold.empty()) out.push_back(fold.take());
                span = k;
            }
        }
        fold.add(rows[i]);
    }
    if (!fold.empty()) out.push_back(fold.take());
    return out;
}

}  // namespace vorlane
