/*
 * Checks the JSON text built by the number and string appenders and by the writer, which adds to a
 * string its caller owns. Numbers are compared as text and then parsed back, strings are compared
 * byte for byte, and one nested document shows where the writer puts its commas.
 */
#include "common/json_writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

using namespace vorlane;

TEST(JsonWriter, NumbersUseShortestRoundTripForm) {
    // The cases sit on both sides of the switch to exponents: 1e-6 and 1e20 are spelled out, 1e-7
    // and 1e21 are not. 86397985222722176 ends in 180 because those fewer significant digits
    // already read back as the same double.
    struct Case {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {153.9, "153.9"},
        {160, "160"},
        {2, "2"},
        {-1, "-1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {123456789.125, "123456789.125"},
        {9007199254740991, "9007199254740991"},
        {86397985222722176.0, "86397985222722180"},
        {1e15 + 0.5, "1000000000000000.5"},
        {123e-8, "0.00000123"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_TRUE(appendJsonNumber(out, c.in));
        EXPECT_EQ(out, c.out) << c.in;
        double back = 0;  // Boost.JSON 1.81 reads some doubles an ulp off, so not it
        std::from_chars(out.data(), out.data() + out.size(), back);
        // -0.0 equals 0 here, so only the text comparison above checks the sign.
        EXPECT_EQ(back, c.in) << out;
    }
    std::string out;
    EXPECT_FALSE(appendJsonNumber(out, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(appendJsonNumber(out, std::numeric_limits<double>::infinity()));
    // A refused number must append nothing, not even part of a token.
    EXPECT_TRUE(out.empty());
}

TEST(JsonWriter, StringEscapes) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"</script>&", "\"\\u003c/script\\u003e\\u0026\""},
        {"line\nfeed\r\ttab\x01", "\"line\\nfeed\\r\\ttab\\u0001\""},
        {"R\xC3\xA9gulier", "\"R\xC3\xA9gulier\""},
        {"\xE2\x80\xA8 \xE2\x80\xA9", "\"\\u2028 \\u2029\""},
        {"bad\xFF\xC3", "\"bad\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a UTF-16 surrogate is not UTF-8
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
    };
    for (const auto& c : cases) {
        std::string out;
        appendJsonString(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriter, StructureAndSeparators) {
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("list");
    w.beginArray();
    w.integer(-3);
    w.boolean(true);
    w.null();
    w.beginObject();
    w.endObject();
    w.endArray();
    w.key("opt");
    w.optionalNumber(std::nullopt);
    w.key("raw");
    w.raw("[1]");
    w.endObject();
    EXPECT_EQ(out, R"({"list":[-3,true,null,{}],"opt":null,"raw":[1]})");
    EXPECT_TRUE(w.good());
    // JSON has no NaN, so the writer reports it through good(); the text is compared before this.
    w.number(std::nan(""));
    EXPECT_FALSE(w.good());
}
