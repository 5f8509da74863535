#include "store/advice_series.hpp"

#include <algorithm>
#include <limits>

#include "common/timefmt.hpp"
#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

// A series read row by row holds up to twice its points; a recording adds
// about as many as leave the window, so a day of five-minute rows is room enough.
constexpr std::size_t kHeadroom = 288;

struct Table {
    const char* newest;
    const char* since;  // generated_at, region, regular_avg from a start
    const char* after;  // the same after a stamp
};

constexpr Table kFleet{"SELECT MAX(generated_at) FROM snapshots",
                       "SELECT generated_at, '', regular_avg FROM snapshots WHERE generated_at >= ? "
                       "ORDER BY generated_at ASC",
                       "SELECT generated_at, '', regular_avg FROM snapshots WHERE generated_at > ? "
                       "ORDER BY generated_at ASC"};
// One pass over the window for every region: the key leads with the stamp.
constexpr Table kRegions{"SELECT MAX(generated_at) FROM region_snapshots",
                         "SELECT generated_at, region, regular_avg FROM region_snapshots WHERE generated_at >= ? "
                         "ORDER BY generated_at ASC",
                         "SELECT generated_at, region, regular_avg FROM region_snapshots WHERE generated_at > ? "
                         "ORDER BY generated_at ASC"};

// The first stamp of the window ending at the table's newest row; empty
// when the table holds no readable row.
Result<std::string> windowStart(sqlite3* c, const Table& t) {
    auto newest = prepare(c, t.newest);
    if (!newest) return newest.error();
    auto more = stepRow(newest->get());
    if (!more) return more.error();
    if (!*more || sqlite3_column_type(newest->get(), 0) == SQLITE_NULL) return std::string();
    std::string last;
    if (Status st = columnText(newest->get(), 0, last); !st) return st.error();
    auto lastAt = parseRfc3339(last);
    if (!lastAt) return std::string();
    return formatUtcSeconds(lastAt->unixSeconds - kAdviceHistorySeconds);
}

// Appends the table's rows after `newest` (or of its whole window) to the
// set; `newest` becomes the last stamp read.
Status readTable(sqlite3* c, const Table& t, std::string& newest, AdviceSeriesSet& set, bool fleet) {
    std::string from = newest;
    if (from.empty()) {
        auto start = windowStart(c, t);
        if (!start) return start.error();
        if (start->empty()) return {};
        from = *start;
    }
    auto rows = prepare(c, newest.empty() ? t.since : t.after);
    if (!rows) return rows.error();
    sqlite3_stmt* s = rows->get();
    if (Status st = bindText(s, 1, from); !st) return st.error();
    std::string stamp, region, parsedStamp;
    std::optional<Instant> at;
    for (;;) {
        auto row = stepRow(s);
        if (!row) return row.error();
        if (!*row) break;
        if (Status st = columnText(s, 0, stamp); !st) return st.error();
        newest = stamp;
        if (sqlite3_column_type(s, 2) == SQLITE_NULL) continue;
        double avg = 0;
        if (Status st = columnText(s, 1, region); !st) return st.error();
        if (Status st = columnDouble(s, 2, avg); !st) return st.error();
        // A region named like nothing would take the fleet's key.
        if (!fleet && region.empty()) continue;
        // Every region shares a generation's stamp: parsed once for them all.
        if (stamp != parsedStamp) {
            at = parseRfc3339(stamp);
            parsedStamp = stamp;
        }
        if (!at || !(avg > 0)) continue;
        AdviceSeries& series = set.byRegion[region];
        if (series.offsets.empty()) series.base = at->unixSeconds;
        const std::int64_t offset = at->unixSeconds - series.base;
        // Decades away from the series' first point: not a row of its window.
        if (offset < std::numeric_limits<std::int32_t>::min() || offset > std::numeric_limits<std::int32_t>::max())
            continue;
        series.offsets.push_back(static_cast<std::int32_t>(offset));
        series.averages.push_back(avg);
        series.latestStamp = stamp;
    }
    return {};
}

// Keeps a day of rows' room: more is what reading row by row left over.
template <class T>
void fit(std::vector<T>& v) {
    if (v.capacity() <= v.size() + 2 * kHeadroom) return;
    std::vector<T> fitted;
    fitted.reserve(v.size() + kHeadroom);
    fitted.assign(v.begin(), v.end());
    v.swap(fitted);
}

void dropOld(AdviceSeriesSet& set) {
    for (auto& [region, series] : set.byRegion) {
        auto& o = series.offsets;
        if (o.empty()) continue;
        const std::int64_t start = series.base + o.back() - kAdviceHistorySeconds;
        const auto dropped =
            std::find_if(o.begin(), o.end(), [&](std::int32_t q) { return series.base + q >= start; }) - o.begin();
        o.erase(o.begin(), o.begin() + dropped);
        series.averages.erase(series.averages.begin(), series.averages.begin() + dropped);
        fit(o);
        fit(series.averages);
    }
}

}  // namespace

std::vector<PricePoint> AdviceSeries::points() const {
    std::vector<PricePoint> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.push_back({base + offsets[i], averages[i]});
    return out;
}

Status updateAdviceSeries(Db& db, AdviceSeriesSet& set) {
    auto conn = db.acquire();
    Status st = conn ? Status() : Status(conn.error());
    if (st) st = readTable(conn->get(), kRegions, set.regionsNewest, set, false);
    if (st) st = readTable(conn->get(), kFleet, set.fleetNewest, set, true);
    if (!st) {
        set = {};
        return st;
    }
    dropOld(set);
    return {};
}

}  // namespace vorlane
