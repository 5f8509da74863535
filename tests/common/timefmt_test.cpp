/*
 * Pins down how times are read, shown and subtracted. parseRfc3339 turns text into an Instant of
 * Unix seconds and nanoseconds, and the display functions turn that into French text on Québec's
 * clock, whatever offset was read. Calendar days take a separate path that involves no time zone.
 * The remaining cases cover spans too large for 64 bits and the test hook that shifts the current
 * time, which is shared state and has to be put back.
 */
#include "common/timefmt.hpp"

#include <gtest/gtest.h>

using namespace vorlane;

TEST(Rfc3339, ReadsZuluOffsetsAndFractions) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t secs;
        std::int32_t nanos;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0, 0},
        {"2025-01-15T15:30:00Z", true, 1736955000, 0},
        {"2025-01-15T10:30:00-05:00", true, 1736955000, 0},
        {"2025-01-15T16:30:00+01:00", true, 1736955000, 0},
        {"2025-01-15T15:30:00.5Z", true, 1736955000, 500000000},
        {"2025-01-15T15:30:00.123456789Z", true, 1736955000, 123456789},
        {"2024-02-29T00:00:00Z", true, 1709164800, 0},
        {"2023-02-29T00:00:00Z", false, 0, 0},
        {"2025-01-15 15:30:00Z", false, 0, 0},
        {"2025-01-15T15:30:00", false, 0, 0},
        {"2025-01-15T15:30Z", false, 0, 0},
        {"2025-01-15T24:00:00Z", false, 0, 0},
        {"2025-01-15T15:30:00.Z", false, 0, 0},
        {"2025-01-15T15:30:00+0500", false, 0, 0},
        {"2025-01-15T15:30:00Zjunk", false, 0, 0},
        {"2025-13-01T00:00:00Z", false, 0, 0},
        {"not a time", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = parseRfc3339(c.text);
        ASSERT_EQ(t.has_value(), c.ok) << c.text;
        // Refused rows hold no value to read, so their zeros are never compared. For accepted ones
        // the offset is already taken out: 10:30 at -05:00 and 16:30 at +01:00 are both 15:30 UTC.
        // A fraction is scaled to nanoseconds, so .5 becomes 500000000.
        if (t) {
            EXPECT_EQ(t->unixSeconds, c.secs) << c.text;
            EXPECT_EQ(t->nanos, c.nanos) << c.text;
        }
    }
}

// Québec's clock: both daylight-saving changes of 2026, local midnight, the
// first of a month and single-digit hours.
TEST(Rfc3339, DisplayFormsAreQuebecTimeInFrench) {
    // Two rows a minute apart in UTC, 05:59 and 06:00 on November 1, read 01 h 59 and then 01 h
    // 00, as the clock goes back an hour. In the last row, noon at -05:00 is 17:00 UTC, shown as
    // 13 h 00 in summer time.
    struct Case {
        const char* at;
        const char* longForm;
        const char* shortForm;
        const char* day;
    } cases[] = {
        {"2026-12-21T01:50:00Z", "20 décembre 2026, 20 h 50", "20 déc. 2026, 20 h 50", "2026-12-20"},
        {"2026-03-08T06:59:00Z", "8 mars 2026, 01 h 59", "8 mars 2026, 01 h 59", "2026-03-08"},
        {"2026-03-08T07:00:00Z", "8 mars 2026, 03 h 00", "8 mars 2026, 03 h 00", "2026-03-08"},
        {"2026-11-01T05:59:00Z", "1er novembre 2026, 01 h 59", "1er nov. 2026, 01 h 59", "2026-11-01"},
        {"2026-11-01T06:00:00Z", "1er novembre 2026, 01 h 00", "1er nov. 2026, 01 h 00", "2026-11-01"},
        {"2026-07-01T03:59:00Z", "30 juin 2026, 23 h 59", "30 juin 2026, 23 h 59", "2026-06-30"},
        {"2026-07-01T04:00:00Z", "1er juillet 2026, 00 h 00", "1er juill. 2026, 00 h 00", "2026-07-01"},
        {"2027-01-01T04:59:00Z", "31 décembre 2026, 23 h 59", "31 déc. 2026, 23 h 59", "2026-12-31"},
        {"2027-01-01T05:00:00Z", "1er janvier 2027, 00 h 00", "1er janv. 2027, 00 h 00", "2027-01-01"},
        {"2026-02-03T13:05:00Z", "3 février 2026, 08 h 05", "3 févr. 2026, 08 h 05", "2026-02-03"},
        {"2026-09-15T12:00:00-05:00", "15 septembre 2026, 13 h 00", "15 sept. 2026, 13 h 00", "2026-09-15"},
    };
    for (const auto& c : cases) {
        auto t = parseRfc3339(c.at);
        // An assertion and not an expectation, since the lines below dereference the result.
        ASSERT_TRUE(t) << c.at;
        EXPECT_EQ(formatDisplayLong(*t), c.longForm) << c.at;
        EXPECT_EQ(formatDisplayShort(*t), c.shortForm) << c.at;
        EXPECT_EQ(formatDisplayDay(*t), c.day) << c.at;
    }
}

TEST(Rfc3339, CalendarDaysInFrench) {
    // A day that does not exist, such as February 29 of 2026, or one not written with two-digit
    // fields, comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-01", "1er déc. 2026"}, {"2026-02-28", "28 févr. 2026"},
        {"2024-02-29", "29 févr. 2024"}, {"2026-07-14", "14 juill. 2026"},
        {"2026-02-29", "2026-02-29"},    {"2026-13-01", "2026-13-01"},
        {"2026-1-01", "2026-1-01"},      {"", ""},
    };
    for (const auto& [day, want] : cases) EXPECT_EQ(formatDisplayDate(day), want) << day;
}

TEST(Rfc3339, UtcTextsAndSaturatedSpans) {
    EXPECT_EQ(formatUtcSeconds(1736955000), "2025-01-15T15:30:00Z");
    // Going back this far would leave the range of four-digit years, so the result stops at year
    // 0.
    EXPECT_EQ(nowUtcMinus(std::chrono::seconds(std::numeric_limits<std::int64_t>::max())), "0000-01-01T00:00:00Z");
    std::string now = nowUtc();
    // The form has 20 characters, with whole seconds and no fraction.
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
    // Half the largest second count still overflows 64 bits once multiplied by a billion, so the
    // span is clamped at the end matching its sign.
    Instant a{0, 0}, b{std::numeric_limits<std::int64_t>::max() / 2, 0};
    EXPECT_EQ(nanosBetween(a, b), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(nanosBetween(b, a), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(nanosBetween(Instant{10, 500}, Instant{11, 0}), 999999500);
}

// The soak hook moves every "now" the service takes, and nothing else.
TEST(Rfc3339, ClockHookMovesEveryNow) {
    using namespace std::chrono_literals;
    auto seconds = [](const std::string& t) { return parseRfc3339(t).value().unixSeconds; };
    const std::int64_t before = seconds(nowUtc());
    advanceClockForTests(48h);
    const std::int64_t ahead = seconds(nowUtc()), cut = seconds(nowUtcMinus(48h));
    // The shift is undone before anything is checked, so a failed expectation cannot leave later
    // tests running two days ahead.
    advanceClockForTests(-48h);
    // Two seconds of slack allow for the real clock ticking between the calls.
    EXPECT_NEAR(static_cast<double>(ahead - before), 48 * 3600, 2);
    // With the clock 48 hours ahead, 48 hours back from now is the real present again.
    EXPECT_NEAR(static_cast<double>(cut - before), 0, 2);
    EXPECT_NEAR(static_cast<double>(seconds(nowUtc()) - before), 0, 2);
}
