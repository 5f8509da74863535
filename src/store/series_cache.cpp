#include "store/series_cache.hpp"

#include <algorithm>

#include "common/json_writer.hpp"

namespace {

constexpr std::string_view kOpen = "{\"snapshots\":[";
// Longer series (years of history) are cheap to read rarely and costly to keep.
constexpr std::size_t kMaxKeptRows = 20000;
constexpr std::size_t kMaxEntries = 64;

// The series from row k on, its JSON cut from the longer one.
std::shared_ptr<const SnapshotSeries> suffix(const SnapshotSeries& s, std::size_t k) {
    if (k >= s.rows.size()) return makeSeries({});
    auto out = std::make_shared<SnapshotSeries>();
    out->rows.assign(s.rows.begin() + static_cast<std::ptrdiff_t>(k), s.rows.end());
    const std::size_t from = s.starts[k];
    out->body.reserve(kOpen.size() + s.body.size() - from);
    out->body.append(kOpen).append(std::string_view(s.body).substr(from));
    out->starts.reserve(out->rows.size());
    for (std::size_t i = k; i < s.starts.size(); ++i) out->starts.push_back(s.starts[i] - from + kOpen.size());
    out->encoded = s.encoded;
    return out;
}

}  // namespace

std::string_view SnapshotSeries::json() const {
    constexpr std::string_view head = "{\"snapshots\":";
    if (body.size() < head.size() + 2) return "null";
    return std::string_view(body).substr(head.size(), body.size() - head.size() - 2);
}

std::shared_ptr<const SnapshotSeries> makeSeries(std::vector<Snapshot> rows) {
    auto s = std::make_shared<SnapshotSeries>();
    s->rows = std::move(rows);
    if (s->rows.empty()) {
        s->body = "{\"snapshots\":null}\n";
        return s;
    }
    s->body.reserve(kOpen.size() + s->rows.size() * 190);
    s->body.append(kOpen);
    s->starts.reserve(s->rows.size());
    for (std::size_t i = 0; i < s->rows.size(); ++i) {
        if (i > 0) s->body.push_back(',');
        s->starts.push_back(s->body.size());
        JsonWriter w(s->body);
        writeSnapshotJson(w, s->rows[i]);
        s->encoded = s->encoded && w.good();
    }
    s->body.append("]}\n");
    return s;
}

std::shared_ptr<const SnapshotSeries> SeriesCache::find(const std::string& key, std::uint64_t generation,
                                                        const std::string& since, bool allTime) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Entry& e = it->second;
    if (e.generation != generation || generation % 2 != 0) return nullptr;
    if (allTime) return e.series;
    // A later window start keeps a suffix of the rows; an earlier one (the
    // clock went back) needs rows that were never read.
    if (since < e.since) return nullptr;
    const auto& rows = e.series->rows;
    auto first = std::lower_bound(rows.begin(), rows.end(), since,
                                  [](const Snapshot& s, const std::string& t) { return s.GeneratedAt < t; });
    if (first != rows.begin()) e.series = suffix(*e.series, static_cast<std::size_t>(first - rows.begin()));
    e.since = since;
    return e.series;
}

void SeriesCache::keep(const std::string& key, Entry entry) {
    if (entry.generation % 2 != 0 || entry.series->rows.size() > kMaxKeptRows) return;
    std::lock_guard lock(mu_);
    if (entries_.size() >= kMaxEntries && !entries_.count(key)) entries_.clear();
    entries_[key] = std::move(entry);
}
