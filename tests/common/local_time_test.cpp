#include "common/local_time.hpp"

#include <gtest/gtest.h>

#include "common/timefmt.hpp"

using namespace vorlane;

namespace {

std::int64_t utc(const char* text) { return parseRfc3339(text)->unixSeconds; }

}  // namespace

TEST(LocalTime, ConvertsBothWaysAcrossTheClockChanges) {
    if (!toLocal(0)) GTEST_SKIP() << "no America/Toronto in the time-zone database";
    struct Case {
        const char* utc;
        int year, month, day, hour, minute, weekday;
        int offsetHours;
    };
    const Case cases[] = {
        {"2026-01-15T12:30:00Z", 2026, 1, 15, 7, 30, 4, -5},
        {"2026-07-01T04:00:00Z", 2026, 7, 1, 0, 0, 3, -4},   // local midnight, a new day
        {"2026-03-08T06:59:59Z", 2026, 3, 8, 1, 59, 0, -5},  // last second of winter time
        {"2026-03-08T07:00:00Z", 2026, 3, 8, 3, 0, 0, -4},
        {"2026-11-01T05:30:00Z", 2026, 11, 1, 1, 30, 0, -4},  // the first 1:30
        {"2026-11-01T06:30:00Z", 2026, 11, 1, 1, 30, 0, -5},  // the second
        {"2027-01-01T04:59:00Z", 2026, 12, 31, 23, 59, 4, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        auto l = toLocal(utc(c.utc));
        ASSERT_TRUE(l.ok());
        EXPECT_EQ(l->year, c.year);
        EXPECT_EQ(l->month, c.month);
        EXPECT_EQ(l->day, c.day);
        EXPECT_EQ(l->hour, c.hour);
        EXPECT_EQ(l->minute, c.minute);
        EXPECT_EQ(l->weekday, c.weekday);
        EXPECT_EQ(l->offsetSeconds, c.offsetHours * 3600);
    }
    EXPECT_EQ(*fromLocal(2026, 1, 15, 7, 30), utc("2026-01-15T12:30:00Z"));
    EXPECT_EQ(*fromLocal(2026, 7, 1, 0), utc("2026-07-01T04:00:00Z"));
    // Skipped in spring: read as before the change, landing after it.
    EXPECT_EQ(*fromLocal(2026, 3, 8, 2, 30), utc("2026-03-08T07:30:00Z"));
    // Repeated in autumn: the first.
    EXPECT_EQ(*fromLocal(2026, 11, 1, 1, 30), utc("2026-11-01T05:30:00Z"));
    // Days past the month's end roll over, as when walking day by day.
    EXPECT_EQ(*fromLocal(2026, 2, 30, 7), utc("2026-03-02T12:00:00Z"));
}
