/*
 * Builds a run of snapshots as one JSON text together with the byte offset of each row, and keeps
 * such series so that a later window can be cut from an earlier one without reading or encoding
 * rows again. Rows go into a builder oldest first, and finish hands the result out as shared
 * read-only data. A lookup checks the write sequence, then the window, and stores the shorter cut
 * in place of the longer series, so the next lookup starts from there.
 */
#include "store/series_cache.hpp"

#include <algorithm>

#include "common/json_writer.hpp"

namespace {

constexpr std::string_view kOpen = "{\"snapshots\":[";
constexpr std::size_t kMaxEntries = 64;

// The series from row k on, its JSON cut from the longer one.
std::shared_ptr<const SnapshotSeries> suffix(const SnapshotSeries& s, std::size_t k, const std::string& since) {
    // No row is left in the window: a builder that got no rows writes the null form of the body.
    if (k >= s.rows.size()) {
        SeriesBuilder none(0, 0, since);
        return none.finish();
    }
    auto out = std::make_shared<SnapshotSeries>();
    out->rows.assign(s.rows.begin() + static_cast<std::ptrdiff_t>(k), s.rows.end());
    out->since = since;
    out->first = out->rows.front().GeneratedAt;
    const std::string& whole = s.body->plain();
    // Needs the offsets of a complete series. With starts 14, 114, 214 and k = 1, from is 114 and
    // the new offsets are 14 and 114. The comma before row k lies ahead of from, so it drops out.
    const std::size_t from = s.starts[k];
    std::string body;
    body.reserve(kOpen.size() + whole.size() - from);
    body.append(kOpen).append(std::string_view(whole).substr(from));
    out->body = shareBytes(std::move(body));
    out->starts.reserve(out->rows.size());
    for (std::size_t i = k; i < s.starts.size(); ++i) out->starts.push_back(s.starts[i] - from + kOpen.size());
    out->encoded = s.encoded;
    return out;
}

}  // namespace

std::string_view SnapshotSeries::json() const {
    constexpr std::string_view head = "{\"snapshots\":";
    std::string_view b = body ? std::string_view(body->plain()) : std::string_view();
    // Takes off the 13 bytes of head and the closing brace with its line feed. A missing or too
    // short body reads as null too.
    if (b.size() < head.size() + 2) return "null";
    return b.substr(head.size(), b.size() - head.size() - 2);
}

SeriesBuilder::SeriesBuilder(std::size_t keepRows, std::size_t tailRows, std::string since)
    : s_(std::make_shared<SnapshotSeries>()), keepRows_(keepRows), tailRows_(tailRows) {
    s_->since = std::move(since);
    body_.append(kOpen);
}

void SeriesBuilder::add(Snapshot row) {
    if (count_ == 0) s_->first = row.GeneratedAt;
    if (count_++ > 0) body_.push_back(',');
    if (s_->complete) s_->starts.push_back(body_.size());
    JsonWriter w(body_);
    writeSnapshotJson(w, row);
    s_->encoded = s_->encoded && w.good();
    s_->rows.push_back(std::move(row));
    if (s_->rows.size() > keepRows_) {
        // From here on only the newest rows are kept, trimmed in batches.
        s_->complete = false;
        s_->starts.clear();
        s_->starts.shrink_to_fit();
        s_->rows.erase(s_->rows.begin(), s_->rows.end() - static_cast<std::ptrdiff_t>(tailRows_));
        // With tailRows_ at 10 the limit becomes 84: the 85th held row sets off the next trim,
        // which drops 75 at once.
        keepRows_ = 2 * tailRows_ + 64;
    }
}

// Call once, after the last add: the JSON is moved out of the builder, and the object returned is
// the one add was filling.
std::shared_ptr<const SnapshotSeries> SeriesBuilder::finish() {
    if (count_ == 0) {
        s_->body = shareBytes("{\"snapshots\":null}\n");
        return s_;
    }
    if (!s_->complete && s_->rows.size() > tailRows_)
        s_->rows.erase(s_->rows.begin(), s_->rows.end() - static_cast<std::ptrdiff_t>(tailRows_));
    body_.append("]}\n");
    // A kept series is sent many times; a long one is built per request or,
    // for all history, once per recording (its compressed bytes as before).
    s_->body = shareBytes(std::move(body_), s_->complete ? 6 : 1);
    return s_;
}

std::shared_ptr<const SnapshotSeries> makeSeries(std::vector<Snapshot> rows) {
    // The limit equals the row count, so no add trims and the series stays complete.
    SeriesBuilder b(rows.size(), 0);
    for (Snapshot& r : rows) b.add(std::move(r));
    return b.finish();
}

std::shared_ptr<const SnapshotSeries> SeriesCache::find(const std::string& key, std::uint64_t writeSeq,
                                                        const std::string& since, bool allTime) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Entry& e = it->second;
    // An odd number means a write is in progress, so nothing is answered from here until it ends.
    if (e.writeSeq != writeSeq || writeSeq % 2 != 0) return nullptr;
    if (allTime) return e.series;
    // A later window start keeps a suffix of the rows; an earlier one (the
    // clock went back) needs rows that were never read.
    if (since < e.since) return nullptr;
    const auto& rows = e.series->rows;
    auto first = std::lower_bound(rows.begin(), rows.end(), since,
                                  [](const Snapshot& s, const std::string& t) { return s.GeneratedAt < t; });
    if (first != rows.begin()) e.series = suffix(*e.series, static_cast<std::size_t>(first - rows.begin()), since);
    e.since = since;
    return e.series;
}

void SeriesCache::keep(const std::string& key, Entry entry) {
    // A cut needs every row and its offset, which a trimmed series no longer has.
    if (entry.writeSeq % 2 != 0 || !entry.series->complete || entry.series->rows.size() > kSeriesKeptRows) return;
    std::lock_guard lock(mu_);
    // A new key arriving at 64 entries empties the map; a key already there is just replaced.
    if (entries_.size() >= kMaxEntries && !entries_.count(key)) entries_.clear();
    entries_[key] = std::move(entry);
}

SeriesCache::Built SeriesCache::shared(const std::string& key, std::uint64_t writeSeq, const std::string& since,
                                       const std::function<Built()>& build) {
    return shared_.get(key, writeSeq, build, [&since](const SnapshotSeries& s) { return s.exactFrom(since); });
}

std::size_t SeriesCache::seriesBytes(const SnapshotSeries& s) {
    return sizeof s + (s.body ? s.body->plain().size() : 0) + s.rows.size() * sizeof(Snapshot) +
           s.starts.size() * sizeof(std::size_t);
}
