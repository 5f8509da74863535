/*
 * Runs generated price series through adviceFor and forecastAt, and checks the advice, the reason
 * for giving none, and the backtest figures behind it. The history helper builds a series ending
 * at a chosen local moment, and upTo cuts one back to an earlier moment. Expected days are local
 * calendar days, so the tests skip when times cannot be converted. Two tests judge finished
 * advice; the third compares forecasts made from altered copies of one series.
 */
#include "domain/advice.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "common/local_time.hpp"
#include "seed/price_paths.hpp"

using namespace vorlane;

namespace {

// A fixed 604800 seconds, not a calendar week: 20 of them back from 10 June 12 h is 21 January 11
// h in Toronto, as the clocks change in March.
constexpr std::int64_t kWeek = 7 * 86400;

// The year is fixed because the cases name weekdays: 1 June 2026 is a Monday. A failed conversion
// marks the test failed and yields 0; ASSERT_TRUE cannot be used in a function that returns a
// value.
std::int64_t local(int month, int day, int hour) {
    auto t = fromLocal(2026, month, day, hour);
    EXPECT_TRUE(t.ok());
    return t ? *t : 0;
}

bool zoneKnown() { return toLocal(0).ok(); }

// `weeks` of 5-minute averages up to `end`.
std::vector<PricePoint> history(PricePathKind kind, std::int64_t end, int weeks, std::uint64_t seed = 1) {
    PricePathOptions o;
    o.kind = kind;
    o.seed = seed;
    return pricePath(o, end - weeks * kWeek, end);
}

std::vector<PricePoint> upTo(const std::vector<PricePoint>& s, std::int64_t t) {
    std::vector<PricePoint> out;
    for (const PricePoint& p : s)
        if (p.at <= t) out.push_back(p);
    return out;
}

// No case expects -1, so a failed conversion shows up as a mismatch.
int localWeekday(std::int64_t t) { return toLocal(t).ok() ? toLocal(t)->weekday : -1; }

}  // namespace

// Hike on Tuesdays at 10 h, then about 1.6 cents a day down.
TEST(Advice, WeeklyCycleSaysWaitAfterTheJumpAndNowBeforeIt) {
    if (!zoneKnown()) GTEST_SKIP() << "no America/Toronto in the time-zone database";
    const auto cycle = history(PricePathKind::cycle, local(6, 10, 12), 20);
    struct Case {
        const char* when;
        std::int64_t moment;
        AdviceKind kind;
        int namedWeekday;  // of the day the sentence names
    };
    const Case cases[] = {
        {"Wednesday 7 h, the day after the jump", local(6, 3, 7), AdviceKind::wait, 6},
        {"Wednesday 17 h", local(6, 3, 17), AdviceKind::wait, 6},
        {"Monday 17 h, the evening before", local(6, 1, 17), AdviceKind::now, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        // No separate moment is passed, so the point where the series is cut is what tells the
        // cases apart.
        const Advice a = adviceFor(upTo(cycle, c.moment));
        ASSERT_EQ(a.kind, c.kind);
        EXPECT_EQ(localWeekday(a.dayAt), c.namedWeekday);
        // The change is optional, so it is checked before it is read. Negative means a fall is
        // expected, which is why wait needs less than -3 and now more than 5.
        ASSERT_TRUE(a.expectedChangeCents);
        if (c.kind == AdviceKind::wait)
            EXPECT_LT(*a.expectedChangeCents, -3);
        else
            EXPECT_GT(*a.expectedChangeCents, 5);  // the hike is ahead
        const Backtest& b = a.backtest;
        EXPECT_EQ(b.weeks, 12);
        EXPECT_GE(b.moments, 160);
        EXPECT_GT(*b.method.hitRate(), 0.85);
        EXPECT_GT(*b.method.hitRate(), *b.alwaysNow.hitRate());
        EXPECT_GT(*b.method.hitRate(), *b.bestWeekday.hitRate());
        EXPECT_GT(*b.method.meanSaving(), 1.0);
        EXPECT_EQ(*b.alwaysNow.meanSaving(), 0);
    }
}

TEST(Advice, NoPatternOrTooLittleHistoryGivesNone) {
    if (!zoneKnown()) GTEST_SKIP() << "no America/Toronto in the time-zone database";
    const std::int64_t end = local(6, 10, 12);
    struct Case {
        const char* what;
        std::vector<PricePoint> series;
        NoAdviceReason reason;
    };
    const Case cases[] = {
        {"random walk", history(PricePathKind::walk, end, 20), NoAdviceReason::noPattern},
        {"random walk, other seed", history(PricePathKind::walk, end, 20, 7), NoAdviceReason::noPattern},
        {"sticky prices", history(PricePathKind::sticky, end, 20), NoAdviceReason::noPattern},
        {"flat prices", history(PricePathKind::flat, end, 20), NoAdviceReason::noPattern},
        {"three weeks of a clear cycle", history(PricePathKind::cycle, end, 3), NoAdviceReason::shortHistory},
        {"four weeks and a day: nothing judged yet", history(PricePathKind::cycle, end, 4),
         NoAdviceReason::shortHistory},
        {"nothing recorded", {}, NoAdviceReason::shortHistory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Advice a = adviceFor(c.series);
        EXPECT_EQ(a.kind, AdviceKind::none);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_FALSE(a.expectedChangeCents);
        EXPECT_FALSE(a.backtest.beatsBaselines());
    }
}

// Whatever happens after a moment, the method says the same at it.
TEST(Advice, MomentReadsNothingAfterIt) {
    if (!zoneKnown()) GTEST_SKIP() << "no America/Toronto in the time-zone database";
    const auto cycle = history(PricePathKind::cycle, local(6, 10, 12), 20);
    for (std::int64_t moment : {local(6, 1, 17), local(6, 3, 7)}) {
        std::vector<PricePoint> changed = cycle;
        // Mirrored about 150, a price of 160 becomes 140 and a rise becomes a fall.
        for (PricePoint& p : changed)
            if (p.at > moment) p.avg = 300 - p.avg;  // the cycle turned upside down
        // Both calls get the full series, so leaving out the later points is up to forecastAt.
        const Forecast a = forecastAt(cycle, moment);
        const Forecast b = forecastAt(changed, moment);
        // Two forecasts of none would agree without proving anything.
        ASSERT_NE(a.kind, AdviceKind::none);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.price, b.price);
        EXPECT_EQ(a.buyAt, b.buyAt);
        EXPECT_EQ(a.expectedChange, b.expectedChange);
        // ...and the same data up to the moment changed does change it.
        std::vector<PricePoint> before = cycle;
        for (PricePoint& p : before)
            if (p.at <= moment) p.avg = 300 - p.avg;
        // The mirrored past must turn the answer, which shows that the equal results above do not
        // come from ignoring the series.
        EXPECT_NE(forecastAt(before, moment).kind, a.kind);
    }
}
