#include "domain/advice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "common/local_time.hpp"

namespace vorlane {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr int kWeekHours = 168;
constexpr int kHorizonHours = int(kAdviceHorizonSeconds / kHour);
// The weekly mean an hour is compared with: the week centred on it.
constexpr int kHalfWeek = kWeekHours / 2;
// Waiting is advised for an expected fall a margin above what judges it.
constexpr double kWaitFallCents = 1.5;
// A pattern must repeat: the profiles of alternate weeks must agree this
// well, and span at least a meaningful fall.
constexpr double kMinAgreement = 0.5;
constexpr int kMinProfileHours = 120;
// A moment whose newest average is older than this is not judged.
constexpr std::int64_t kMaxPriceAge = 2 * kHour;
constexpr int kMomentHours[] = {7, 17};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Local day and hour of UTC instants, converting only where the offset changes.
class LocalHours {
public:
    // weekday * 24 + hour (0 = Sunday 0 h); -1 when the zone is unknown.
    int weekHour(std::int64_t t) {
        if (!(t >= span_.begin && t < span_.end)) {
            auto s = offsetSpanAt(t);
            if (!s) return -1;
            span_ = *s;
        }
        const std::int64_t local = t + span_.offsetSeconds;
        const std::int64_t days = floorDiv(local, kDay);
        const int weekday = int(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
        return weekday * 24 + int((local - days * kDay) / kHour);
    }

private:
    OffsetSpan span_{1, 0, 0};
};

// Hourly means of the series, with running sums for the weekly means.
struct Grid {
    std::int64_t h0 = 0;  // UTC hour number of index 0
    std::vector<double> mean;
    std::vector<int> weekHour;
    std::vector<double> sum;  // prefix sums of the means present
    std::vector<int> count;

    explicit Grid(std::span<const PricePoint> s) {
        if (s.empty()) return;
        h0 = floorDiv(s.front().at, kHour);
        const std::size_t n = std::size_t(floorDiv(s.back().at, kHour) - h0 + 1);
        std::vector<double> total(n, 0);
        std::vector<int> points(n, 0);
        for (const PricePoint& p : s) {
            if (!(p.avg > 0)) continue;
            const std::size_t i = std::size_t(floorDiv(p.at, kHour) - h0);
            total[i] += p.avg;
            ++points[i];
        }
        mean.assign(n, kNaN);
        weekHour.assign(n, -1);
        sum.assign(n + 1, 0);
        count.assign(n + 1, 0);
        LocalHours local;
        for (std::size_t i = 0; i < n; ++i) {
            if (points[i]) mean[i] = total[i] / points[i];
            weekHour[i] = local.weekHour((h0 + std::int64_t(i)) * kHour);
            sum[i + 1] = sum[i] + (points[i] ? mean[i] : 0);
            count[i + 1] = count[i] + (points[i] ? 1 : 0);
        }
    }
};

// The weekly shape before a moment: each local hour of the week against
// the mean of the week around it.
struct Profile {
    std::array<double, kWeekHours> hour{};
    std::array<bool, kWeekHours> known{};
    std::array<double, 7> day{};  // by weekday, the same deviations
    std::array<bool, 7> dayKnown{};
    bool repeats = false;
};

double correlation(const std::array<double, kWeekHours>& a, const std::array<double, kWeekHours>& b,
                   const std::array<int, kWeekHours>& na, const std::array<int, kWeekHours>& nb, int& used) {
    double sa = 0, sb = 0;
    used = 0;
    for (int k = 0; k < kWeekHours; ++k)
        if (na[k] && nb[k]) sa += a[k] / na[k], sb += b[k] / nb[k], ++used;
    if (used < 2) return 0;
    const double ma = sa / used, mb = sb / used;
    double sab = 0, saa = 0, sbb = 0;
    for (int k = 0; k < kWeekHours; ++k) {
        if (!na[k] || !nb[k]) continue;
        const double x = a[k] / na[k] - ma, y = b[k] / nb[k] - mb;
        sab += x * y, saa += x * x, sbb += y * y;
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// From the hours of the grid before hour `hm` only.
Profile profileBefore(const Grid& g, std::int64_t hm) {
    Profile p;
    const std::int64_t n = std::int64_t(g.mean.size());
    const std::int64_t hi = std::min(hm - g.h0, n);  // exclusive
    const std::int64_t lo = std::max<std::int64_t>(0, hi - std::int64_t(kPatternWeeks) * kWeekHours);
    std::array<double, kWeekHours> all{}, half[2] = {};
    std::array<int, kWeekHours> nAll{}, nHalf[2] = {};
    std::array<int, 7> nDay{};
    // Only hours whose whole centred week lies in [lo, hi).
    for (std::int64_t i = lo + kHalfWeek; i + kHalfWeek < hi; ++i) {
        const int k = g.weekHour[std::size_t(i)];
        if (std::isnan(g.mean[std::size_t(i)]) || k < 0) continue;
        const int c = g.count[std::size_t(i + kHalfWeek + 1)] - g.count[std::size_t(i - kHalfWeek)];
        if (c < kHalfWeek) continue;  // most of the week missing
        const double weekMean = (g.sum[std::size_t(i + kHalfWeek + 1)] - g.sum[std::size_t(i - kHalfWeek)]) / c;
        const double dev = g.mean[std::size_t(i)] - weekMean;
        const int h = int(((i - lo) / kWeekHours) % 2);
        all[k] += dev, ++nAll[k];
        half[h][k] += dev, ++nHalf[h][k];
        p.day[std::size_t(k / 24)] += dev, ++nDay[std::size_t(k / 24)];
    }
    int known = 0;
    double lowest = 0, highest = 0;
    for (int k = 0; k < kWeekHours; ++k) {
        if (!nAll[k]) continue;
        p.hour[k] = all[k] / nAll[k];
        p.known[k] = true;
        lowest = known ? std::min(lowest, p.hour[k]) : p.hour[k];
        highest = known ? std::max(highest, p.hour[k]) : p.hour[k];
        ++known;
    }
    for (int d = 0; d < 7; ++d)
        if (nDay[d]) p.day[d] /= nDay[d], p.dayKnown[d] = true;
    int shared = 0;
    const double agreement = correlation(half[0], half[1], nHalf[0], nHalf[1], shared);
    p.repeats = known >= kMinProfileHours && shared >= kMinProfileHours && agreement >= kMinAgreement &&
                highest - lowest >= kMeaningfulDropCents;
    return p;
}

// The newest point at or before `t`, or null.
const PricePoint* latestAt(std::span<const PricePoint> s, std::int64_t t) {
    auto it = std::upper_bound(s.begin(), s.end(), t, [](std::int64_t v, const PricePoint& p) { return v < p.at; });
    return it == s.begin() ? nullptr : &*(it - 1);
}

// `p`: the profile before the moment's hour.
Forecast forecastOn(const Profile& p, std::span<const PricePoint> s, std::int64_t m, LocalHours& local) {
    Forecast f;
    const PricePoint* now = latestAt(s, m);
    if (!now || m - now->at > kMaxPriceAge || m - s.front().at < kMinHistorySeconds) return f;
    f.price = now->avg;
    const std::int64_t hm = floorDiv(m, kHour);
    const int k0 = local.weekHour(hm * kHour);
    if (!p.repeats || k0 < 0 || !p.known[k0]) return f;
    double low = 0, high = 0;
    int lowAt = 0, highAt = 0;
    for (int j = 1; j <= kHorizonHours; ++j) {
        const int k = local.weekHour((hm + j) * kHour);
        if (k < 0 || !p.known[k]) continue;
        const double d = p.hour[k] - p.hour[k0];
        if (d < low) low = d, lowAt = j;
        if (d > high) high = d, highAt = j;
    }
    if (low <= -kWaitFallCents) {
        f.kind = AdviceKind::wait;
        f.buyAt = std::min((hm + lowAt) * kHour + kHour / 2, m + kAdviceHorizonSeconds);
        f.dayAt = f.buyAt;
        f.expectedChange = low;
    } else {
        f.kind = AdviceKind::now;
        f.buyAt = m;
        f.dayAt = highAt ? (hm + highAt) * kHour : m;
        f.expectedChange = high;
    }
    return f;
}

// What followed a moment: its lowest average in the horizon, and whether
// the horizon is covered at all.
struct Outcome {
    bool judged = false;
    double price = 0, low = 0;
};

Outcome outcomeAfter(std::span<const PricePoint> s, std::int64_t m) {
    Outcome o;
    const PricePoint* now = latestAt(s, m);
    if (!now || m - now->at > kMaxPriceAge) return o;
    const PricePoint* end = latestAt(s, m + kAdviceHorizonSeconds);
    if (!end || m + kAdviceHorizonSeconds - end->at > kMaxPriceAge) return o;
    o.price = now->avg;
    o.low = o.price;
    for (const PricePoint* q = now + 1; q <= end; ++q)
        if (q->avg > 0) o.low = std::min(o.low, q->avg);
    o.judged = true;
    return o;
}

// Scores one piece of advice: waiting (to `buyAt`) or buying at once.
void judge(Score& score, std::span<const PricePoint> s, const Outcome& o, bool wait, std::int64_t buyAt) {
    const bool fell = o.low <= o.price - kMeaningfulDropCents + 1e-9;
    ++score.moments;
    if (wait == fell) ++score.hits;
    if (wait) {
        const PricePoint* paid = latestAt(s, buyAt);
        if (paid) score.savingSum += o.price - paid->avg;
    }
}

// The moments judged: 7 h and 17 h local on each day of the last weeks,
// with the horizon recorded after them and enough history before them.
std::vector<std::int64_t> backtestMoments(std::span<const PricePoint> s, int& weeks) {
    std::vector<std::int64_t> out;
    weeks = 0;
    const std::int64_t last = s.back().at;
    const std::int64_t start = std::max(last - std::int64_t(kBacktestWeeks) * kWeek, s.front().at + kMinHistorySeconds);
    if (start >= last) return out;
    weeks = int(std::min<std::int64_t>(kBacktestWeeks, (last - start + kWeek - 1) / kWeek));
    auto first = toLocal(start);
    if (!first) return out;
    for (int d = 0; d <= kBacktestWeeks * 7 + 1; ++d)
        for (int hour : kMomentHours) {
            auto m = fromLocal(first->year, first->month, first->day + d, hour);
            if (m && *m >= start && *m + kAdviceHorizonSeconds <= last) out.push_back(*m);
        }
    return out;
}

// The weekday with the lowest prices before the moment; -1 when unknown.
int bestWeekday(const Profile& p) {
    int best = -1;
    for (int d = 0; d < 7; ++d)
        if (p.dayKnown[d] && (best < 0 || p.day[d] < p.day[best])) best = d;
    return best;
}

Backtest backtestOn(const Grid& g, std::span<const PricePoint> s) {
    Backtest b;
    if (s.empty()) return b;
    LocalHours local;
    for (std::int64_t m : backtestMoments(s, b.weeks)) {
        const Outcome o = outcomeAfter(s, m);
        if (!o.judged) continue;
        ++b.moments;
        const Profile p = profileBefore(g, floorDiv(m, kHour));
        const Forecast f = forecastOn(p, s, m, local);
        judge(b.method, s, o, f.kind == AdviceKind::wait, f.buyAt);
        judge(b.alwaysNow, s, o, false, m);
        // The best day, if it comes within the horizon: wait for it, same hour.
        const int day = bestWeekday(p);
        const int weekHour = local.weekHour(m);
        const int ahead = day < 0 || weekHour < 0 ? 0 : (day - weekHour / 24 + 7) % 7;
        const bool wait = ahead > 0 && ahead * kDay <= kAdviceHorizonSeconds;
        judge(b.bestWeekday, s, o, wait, m + ahead * kDay);
    }
    return b;
}

// The part of the series the advice reads, sorted by time.
// `last`: the moment advised on (default: the newest point).
std::vector<PricePoint> recentPart(std::span<const PricePoint> series,
                                   std::int64_t last = std::numeric_limits<std::int64_t>::min()) {
    std::vector<PricePoint> s;
    if (series.empty()) return s;
    if (last == std::numeric_limits<std::int64_t>::min())
        for (const PricePoint& p : series) last = std::max(last, p.at);
    for (const PricePoint& p : series)
        if (p.at >= last - kAdviceHistorySeconds) s.push_back(p);
    std::stable_sort(s.begin(), s.end(), [](const PricePoint& a, const PricePoint& b) { return a.at < b.at; });
    return s;
}

}  // namespace

std::optional<double> Score::hitRate() const {
    if (!moments) return std::nullopt;
    return double(hits) / moments;
}

std::optional<double> Score::meanSaving() const {
    if (!moments) return std::nullopt;
    return savingSum / moments;
}

bool Backtest::beatsBaselines() const {
    if (!moments) return false;
    return *method.hitRate() > *alwaysNow.hitRate() && *method.hitRate() > *bestWeekday.hitRate() &&
           *method.meanSaving() >= *alwaysNow.meanSaving() && *method.meanSaving() >= *bestWeekday.meanSaving();
}

Forecast forecastAt(std::span<const PricePoint> series, std::int64_t moment) {
    // The points after the moment stay in, as in the record's walk.
    const std::vector<PricePoint> s = recentPart(series, moment);
    if (s.empty()) return {};
    LocalHours local;
    return forecastOn(profileBefore(Grid(s), floorDiv(moment, kHour)), s, moment, local);
}

Backtest backtestAdvice(std::span<const PricePoint> series) {
    const std::vector<PricePoint> s = recentPart(series);
    return backtestOn(Grid(s), s);
}

Advice adviceFor(std::span<const PricePoint> series) {
    Advice a;
    const std::vector<PricePoint> s = recentPart(series);
    if (s.empty()) return a;
    const Grid g(s);
    a.at = s.back().at;
    a.backtest = backtestOn(g, s);
    if (a.at - s.front().at < kMinHistorySeconds || !a.backtest.moments) return a;
    a.reason = NoAdviceReason::noPattern;
    if (!a.backtest.beatsBaselines()) return a;
    LocalHours local;
    const Forecast f = forecastOn(profileBefore(g, floorDiv(a.at, kHour)), s, a.at, local);
    if (f.kind == AdviceKind::none) return a;
    a.kind = f.kind;
    a.expectedChangeCents = f.expectedChange;
    a.dayAt = f.dayAt;
    return a;
}

}  // namespace vorlane
