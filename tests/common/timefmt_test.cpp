#include "common/timefmt.hpp"

#include <gtest/gtest.h>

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
        if (t) {
            EXPECT_EQ(t->unixSeconds, c.secs) << c.text;
            EXPECT_EQ(t->nanos, c.nanos) << c.text;
        }
    }
}

TEST(Rfc3339, DisplayFormsUseFixedEasternZone) {
    auto winter = parseRfc3339("2025-01-15T15:30:00Z");
    ASSERT_TRUE(winter);
    EXPECT_EQ(formatDisplayLong(*winter), "15 January 2025, 11:30");
    EXPECT_EQ(formatDisplayShort(*winter), "15 Jan 2025, 11:30");
    auto summer = parseRfc3339("2025-07-01T12:00:00Z");
    EXPECT_EQ(formatDisplayLong(*summer), "1 July 2025, 08:00");
    auto offset = parseRfc3339("2025-01-01T02:05:00-05:00");  // 07:05Z
    EXPECT_EQ(formatDisplayShort(*offset), "1 Jan 2025, 03:05");
}

TEST(Rfc3339, UtcTextsAndSaturatedSpans) {
    EXPECT_EQ(formatUtcSeconds(1736955000), "2025-01-15T15:30:00Z");
    EXPECT_EQ(nowUtcMinus(std::chrono::seconds(std::numeric_limits<std::int64_t>::max())), "0000-01-01T00:00:00Z");
    std::string now = nowUtc();
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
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
    advanceClockForTests(-48h);
    EXPECT_NEAR(static_cast<double>(ahead - before), 48 * 3600, 2);
    EXPECT_NEAR(static_cast<double>(cut - before), 0, 2);
    EXPECT_NEAR(static_cast<double>(seconds(nowUtc()) - before), 0, 2);
}
