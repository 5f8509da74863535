/*
 * Thins a long run of records by sorting them into equal spans of time and folding each span into
 * one record. A first pass parses the times and finds their extent. A second feeds the rows in
 * order to a single folder, which is emptied into the result when a later span begins and once
 * more at the end.
 */
#include "web/chart_series.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "common/timefmt.hpp"

namespace vorlane {

namespace {

// Anything finer than a millisecond is cut off: 1 s and 1,999,999 ns give 1001.
std::optional<std::int64_t> millis(const std::string& rfc3339) {
    auto t = parseRfc3339(rfc3339);
    if (!t) return std::nullopt;
    return t->unixSeconds * 1000 + t->nanos / 1000000;
}

// One span's records folded together, each column as its fold says.
class SpanFolder {
public:
    void add(const Snapshot& s) {
        for (std::size_t i = 0; i < kColumns; ++i) {
            const AggregateColumn& c = kAggregateColumns[i];
            if (c.fold == SpanFold::last) continue;  // read from the last record in take()
            const double v = s.*c.price;
            // Written as a negation so that NaN is skipped along with 0 and negative prices.
            if (!(v > 0)) continue;
            Value& f = values_[i];
            if (c.fold == SpanFold::mean)
                f.sum += v;
            else if (f.n == 0 || (c.fold == SpanFold::lowest ? v < f.sum : v > f.sum))
                f.sum = v;
            ++f.n;
        }
        // Only the address is kept, so the row must stay in place until take(). It is set whatever
        // the prices are, so a span without a usable price still yields a record.
        last_ = &s;
    }
    bool empty() const { return last_ == nullptr; }
    // Needs at least one added record, since last_ is read unchecked; callers test empty() first.
    // Leaves the folder reset for the next span.
    Snapshot take() {
        Snapshot out;
        out.GeneratedAt = last_->GeneratedAt;
        out.FetchedAt = last_->FetchedAt;
        for (std::size_t i = 0; i < kColumns; ++i) {
            const AggregateColumn& c = kAggregateColumns[i];
            const Value& f = values_[i];
            if (c.fold == SpanFold::last) {
                if (c.price)
                    out.*c.price = last_->*c.price;
                else
                    out.*c.count = last_->*c.count;
            } else if (f.n > 0) {
                // Prices of 150, 0 and 160 give a sum of 310 over 2 values, a mean of 155.
                out.*c.price = c.fold == SpanFold::mean ? f.sum / static_cast<double>(f.n) : f.sum;
            }
        }
        *this = SpanFolder();
        return out;
    }

private:
    static constexpr std::size_t kColumns = std::size(kAggregateColumns);
    // A mean's sum, or the lowest or highest value so far; n: the values taken.
    struct Value {
        double sum = 0;
        std::size_t n = 0;
    };
    std::array<Value, kColumns> values_{};
    const Snapshot* last_ = nullptr;
};

}  // namespace

std::vector<Snapshot> summariseSeries(std::span<const Snapshot> rows, std::size_t limit) {
    if (rows.size() <= limit) return {rows.begin(), rows.end()};
    // Must come before the span arithmetic, where limit - 1 would wrap round.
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
    SpanFolder fold;
    std::size_t span = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (times[i]) {
            // Multiplied before dividing, in 128 bits so the product cannot overflow. With times
            // from 0 to 9 ms and a limit of 2, the width is 10: 4 ms gives 8 / 10 = span 0, 5 ms
            // gives 10 / 10 = span 1.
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
