/*
 * Pins down how parsePrice turns a feed's price text into a double. Leading whitespace, Unicode
 * spaces included, is skipped, the longest number at the front is read and what follows it is
 * ignored. Text without such a number, or with one a double cannot hold, gives 0, so callers get a
 * finite value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ingest/feed_price.hpp"

using namespace vorlane;

namespace {

struct PriceCase {
    std::string text;
    double want;
};

TEST(ParsePrice, Table) {
    const std::string nbsp = "\xC2\xA0", cent = "\xC2\xA2";
    // A digit is needed before the point, so ".5" gives 0 while "153." gives 153; a comma ends the
    // number. Some literals are split so that the 1 of 153.9 is not taken into the hex escape
    // before it.
    const PriceCase cases[] = {
        {"153.9", 153.9},
        {" \t153.9\r\n", 153.9},
        {nbsp + "153.9" + nbsp, 153.9},
        {"\xE3\x80\x80"
         "153.9\xE2\x80\xAF",
         153.9},  // U+3000 before, U+202F after
        {"\xC2\x85"
         "153.9\xE2\x80\x8A",
         153.9},  // U+0085, U+200A
        {"\xE1\x9A\x80\xE2\x80\xA8 153.9 \xE2\x80\xA9\xE2\x81\x9F\v\f", 153.9},
        {"153.9" + cent, 153.9},
        {"153.9 " + cent, 153.9},
        {"153.9" + cent + cent, 153.9},
        {"153.9" + cent + cent + cent, 153.9},  // the third sign is text after the number
        {" 153.9" + cent + " ", 153.9},
        {"153.9abc", 153.9},
        {"153,9", 153},
        {"1.539e2", 153.9},
        {"1539E-1", 153.9},
        {"1.5e", 1.5},  // an exponent without digits is just text
        {"153.", 153},
        {"+153.9", 153.9},
        {"-5", -5},
        {"N/D", 0},
        {" N/D ", 0},
        {"n/d", 0},
        {"", 0},
        {"   ", 0},
        {cent, 0},
        {cent + cent, 0},
        {"abc", 0},
        {"-", 0},
        {".5", 0},
        {"$153.9", 0},
        {"1e999", 0},
        {"-1e999", 0},
        {"inf", 0},
        {"Infinity", 0},
        {"NaN", 0},
        {"nan(123)", 0},
        {"1e-400", 0},
    };
    for (const PriceCase& c : cases) {
        double got = parsePrice(c.text);
        EXPECT_TRUE(std::isfinite(got)) << "text: \"" << c.text << "\"";
        EXPECT_DOUBLE_EQ(got, c.want) << "text: \"" << c.text << "\"";
    }
}

TEST(ParsePrice, ReadsTheSameDoubleAsTheLiteral) {
    // Exact, not merely close: prices are compared and stored as given.
    EXPECT_EQ(parsePrice("153.9"), 153.9);
    // EXPECT_EQ demands the same double, where EXPECT_DOUBLE_EQ in the table lets a few last-place
    // units pass.
    EXPECT_EQ(parsePrice("0.1"), 0.1);
    EXPECT_EQ(parsePrice("199.99\xC2\xA2"), 199.99);
}

}  // namespace
