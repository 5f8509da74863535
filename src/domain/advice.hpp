#pragma once
// "Quand faire le plein ?": advice drawn from a region's recorded averages
// of regular fuel, and its own track record. Pure functions of a series.
#include <cstdint>
#include <optional>
#include <span>

namespace vorlane {

struct PricePoint {
    std::int64_t at = 0;  // UTC seconds
    double avg = 0;       // regional average, ¢/L
};

inline constexpr std::int64_t kAdviceHorizonSeconds = 72 * 3600;
inline constexpr int kBacktestWeeks = 12;
// Weeks of history before a moment that its weekly pattern is drawn from.
inline constexpr int kPatternWeeks = 8;
// No advice on less than this much history before the moment.
inline constexpr std::int64_t kMinHistorySeconds = 4 * 7 * 86400;
// How far back from the latest aggregate the advice and its record read.
inline constexpr std::int64_t kAdviceHistorySeconds = std::int64_t(kBacktestWeeks + kPatternWeeks + 1) * 7 * 86400;
// A fall of this much within the horizon makes waiting right.
inline constexpr double kMeaningfulDropCents = 1.0;

enum class AdviceKind { now, wait, none };
enum class NoAdviceReason { shortHistory, noPattern };

// What the method says at one moment from the data before it.
struct Forecast {
    AdviceKind kind = AdviceKind::none;
    double price = 0;           // the average at the moment
    std::int64_t buyAt = 0;     // wait: when the low is expected
    std::int64_t dayAt = 0;     // the moment the sentence names (the low, or the rise)
    double expectedChange = 0;  // wait: the expected fall (< 0); now: the expected rise (>= 0)
};

struct Score {
    int hits = 0;
    int moments = 0;
    double savingSum = 0;  // ¢/L over all moments
    std::optional<double> hitRate() const;
    std::optional<double> meanSaving() const;
};

struct Backtest {
    int weeks = 0;  // weeks the judged moments span
    int moments = 0;
    Score method, alwaysNow, bestWeekday;
    // A higher hit rate than both rules and a mean saving at least theirs.
    bool beatsBaselines() const;
};

struct Advice {
    std::int64_t at = 0;  // the latest aggregate (0: none)
    AdviceKind kind = AdviceKind::none;
    NoAdviceReason reason = NoAdviceReason::shortHistory;  // when none
    std::optional<double> expectedChangeCents;
    std::int64_t dayAt = 0;
    Backtest backtest;
};

// The method at `moment`: the weekly pattern (by local day and hour) of
// the kPatternWeeks before it, applied to the price at the moment. Reads
// no point after the moment. `series`: oldest first.
Forecast forecastAt(std::span<const PricePoint> series, std::int64_t moment);

// Walk-forward over the last kBacktestWeeks: at 7 h and 17 h local time,
// each moment judged against the next 72 hours.
Backtest backtestAdvice(std::span<const PricePoint> series);

// The advice at the latest point: none on short history, or when the
// method does not beat both baselines, or finds no pattern now.
Advice adviceFor(std::span<const PricePoint> series);

}  // namespace vorlane
