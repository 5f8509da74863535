/*
 * Pins the wording and colours a station is shown with: brand colours, the price change line, the
 * directions link, elapsed time, rank and the gap to the regional average. The tests call the
 * functions directly and compare whole strings. Many inputs sit close to a limit, so a changed
 * rounding or threshold shows up as a different text.
 */
#include "web/station_texts.hpp"

#include <gtest/gtest.h>

namespace {

// Blanks around the brand and its letter case must not matter: "  sHeLL \t" gets the same pair as
// "Shell". Lower-casing has to cover accented letters too.
TEST(StationTexts, BrandColoursFollowThePopUpsRules) {
    struct Case {
        const char* brand;
        const char* background;
        const char* text;
    } cases[] = {
        {"Shell", "#dd1d21", "#ffffff"},
        {"  sHeLL \t", "#dd1d21", "#ffffff"},
        {"Pioneer", "#f47920", "#000000"},
        {"D\xC3\x89PANNEUR", "#475569", "#ffffff"},  // É lower-cased to é
        {"abc", "#065f46", "#ffffff"},               // h = 30818, entry 2
        {" ", "#b45309", "#ffffff"},                 // empty key: entry 0
    };
    for (const Case& c : cases) {
        BrandColors got = brandColors(c.brand);
        EXPECT_EQ(got.background, c.background) << c.brand;
        EXPECT_EQ(got.text, c.text) << c.brand;
    }
}

TEST(StationTexts, ChangesReadAsInThePopUp) {
    struct Case {
        std::optional<double> pct;
        std::optional<double> hours;
        // A change below 0.05 either way gives no text, while -0.05 does. Hours read "< 1h" at
        // 0.4, "2h" at 1.5 and stop at 24h for 30.
        const char* want;  // "" for no text
    } cases[] = {
        {std::nullopt, 2.0, ""},
        {0.049, 2.0, ""},
        {-0.049, 2.0, ""},
        {-0.05, 2.0, "fall #16a34a -0.05% (2h)"},
        {1.234, 0.4, "rise #dc2626 +1.23% (< 1h)"},
        {1.234, 1.5, "rise #dc2626 +1.23% (2h)"},
        {1.234, 30.0, "rise #dc2626 +1.23% (24h)"},
        {2.0, std::nullopt, "rise #dc2626 +2.00%"},
    };
    for (const Case& c : cases) {
        auto t = changeText(c.pct, c.hours);
        // Duration brings its own leading space, so it follows percent directly.
        std::string got = t ? std::string(t->rise ? "rise " : "fall ") + t->color + " " + t->percent + t->duration : "";
        EXPECT_EQ(got, c.want) << (c.pct ? *c.pct : -999);
    }
}

TEST(StationTexts, PageTexts) {
    EXPECT_EQ(directionsUrl("12 rue Principale"),
              "https://www.google.com/maps/dir/?api=1&destination=12%20rue%20Principale%2C%20Qu%C3%A9bec");
    EXPECT_EQ(encodeUriComponent("a&b#c%d+e f'(g)*!~_.-"), "a%26b%23c%25d%2Be%20f'(g)*!~_.-");
    EXPECT_EQ(encodeUriComponent("\xFF"), "%EF%BF%BD");  // invalid UTF-8 as U+FFFD

    // Units round down but never below one minute: 0 gives 1 min, 3599 gives 59 min.
    const std::pair<std::int64_t, const char*> spans[] = {
        {0, "1 min"},       {59, "1 min"},        {3599, "59 min"},  {3600, "1 h"},
        {86399, "23 h"},    {86400, "1 jour"},    {2 * 86400 + 5, "2 jours"},
    };
    for (const auto& [secs, want] : spans) EXPECT_EQ(elapsedText(secs), want) << secs;

    EXPECT_EQ(rankText(1, 1, "Gasp\xC3\xA9sie"), "1re moins ch\xC3\xA8re sur 1 \xE2\x80\x94 Gasp\xC3\xA9sie");
    // The literal is split because \xA9 would otherwise take the following 'a' as another hex
    // digit.
    EXPECT_EQ(rankText(3, 142, "Montr\xC3\xA9" "al"), "3e moins ch\xC3\xA8re sur 142 \xE2\x80\x94 Montr\xC3\xA9" "al");
    EXPECT_EQ(averageText(150.0, 152.1), "\xE2\x88\x92" "2.1\xC2\xA2 sous la moyenne de la r\xC3\xA9gion");
    EXPECT_EQ(averageText(151.4, 150.0), "+1.4\xC2\xA2 au-dessus de la moyenne de la r\xC3\xA9gion");
    // The gap of 0.04 rounds to 0.0, so no signed figure appears.
    EXPECT_EQ(averageText(150.04, 150.0), "\xC3\xA0 la moyenne de la r\xC3\xA9gion");
}

}  // namespace
