// A request's parameters, parsed once: the rules of "days" and the key that
// makes two spellings of one answer one kept answer.
#include "web/params.hpp"

#include <gtest/gtest.h>

#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

TEST(ParseDays, Rules) {
    struct Case {
        const char* text;
        std::int64_t want;
    } cases[] = {
        {"", 7},
        {"abc", 7},
        {"1.5", 7},
        {" 5", 7},
        {"5 ", 7},
        {"-3", 7},
        {"+", 7},
        {"-", 7},
        {"1_000", 7},
        {"99999999999999999999", 7},
        {"9223372036854775808", 7},
        {"-9223372036854775808", 7},
        {"9223372036854775807", INT64_MAX},
        {"+5", 5},
        {"30", 30},
        {"007", 7},
        {"0", 0},
        {"00", 0},
        {"+0", 0},
        {"-0", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDays(c.text).count, c.want) << '"' << c.text << '"';
}

TEST(ParamsKey, OneKeyPerDistinctAnswer) {
    auto key = [](std::string query, bool htmx = false) {
        return paramsKey(readParams(htmx ? htmxRequest("/x", query) : makeRequest("/x", query)));
    };
    // The same answer, however it is spelled.
    EXPECT_EQ(key(""), key("days=7"));
    EXPECT_EQ(key("days=abc"), key("days=+7"));
    EXPECT_EQ(key("days=007&x=1"), key("days=7"));
    EXPECT_EQ(key("region=Montr%C3%A9al"), key("region=Montr\xC3\xA9"
                                               "al"));
    EXPECT_EQ(key("region=A+%26+B"), key("region=A%20%26%20B"));
    EXPECT_EQ(key("region=a&region=b"), key("region=a"));
    // Another answer.
    EXPECT_NE(key("days=0"), key("days=00"));  // all history; a window of no days
    EXPECT_NE(key("days=30"), key("days=7"));
    EXPECT_NE(key("region=montr%C3%A9al"), key("region=Montr%C3%A9al"));
    EXPECT_NE(key("", true), key(""));
    EXPECT_NE(key("address=1%20rue%20A"), key("address=1%20rue%20a"));
    // A value cannot pass for another field.
    EXPECT_NE(key("region=a%0A"), key("address=a"));
}

}  // namespace
