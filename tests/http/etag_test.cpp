/*
 * Pins how entity tags are formed from body bytes and how If-None-Match is compared with one,
 * first as bare field text and then through a request's headers.
 */
#include "http/etag.hpp"

#include <gtest/gtest.h>

#include "common/shared_bytes.hpp"

using namespace vorlane;

TEST(EntityTag, FromTheBytesAndDistinctForGzip) {
    const std::string a = entityTag("same bytes");
    EXPECT_EQ(a, entityTag("same bytes"));
    EXPECT_NE(a, entityTag("same bytez"));
    EXPECT_EQ(a.size(), 22u);  // quotes around 20 base64url characters
    EXPECT_EQ(a.front(), '"');
    EXPECT_EQ(a.back(), '"');
    const std::string g = gzipEntityTag(a);
    EXPECT_NE(g, a);
    // The suffix goes inside the closing quote, so the result is still one quoted tag: 22
    // characters become 25.
    EXPECT_EQ(g, a.substr(0, a.size() - 1) + "-gz\"");
    // Made with the bytes, once.
    auto b = shareBytes("same bytes");
    EXPECT_EQ(b->etag(), a);
    EXPECT_EQ(b->gzipEtag(), g);
}

TEST(EntityTag, IfNoneMatch) {
    const std::string tag = "\"abc\"";
    struct Case {
        const char* field;
        bool hit;
    } cases[] = {
        {"\"abc\"", true},
        {"W/\"abc\"", true},  // weak comparison
        {"*", true},
        {" * ", true},
        {"\"x\", \"abc\"", true},
        {"\"x\",W/\"abc\"", true},
        {"\"x\" ,\t\"abc\" ", true},
        {",\"abc\",", true},
        {"\"a,b\", \"abc\"", true},  // a comma inside a tag is part of it
        {"\"abc", false},
        {"abc", false},
        {"\"ab\"", false},
        {"\"abc\"x", false},
        {"\"x\" junk, \"abc\"", false},  // malformed: the full answer
        {"*, \"abc\"", false},
        {"w/\"abc\"", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(noneMatchHits(c.field, tag), c.hit) << c.field;
    // The weak mark is ignored on the server's own tag too, not just in the field.
    EXPECT_TRUE(noneMatchHits("\"abc\"", "W/\"abc\""));

    // The matching tag sits in the second of two lines whose names differ in case, so looking at
    // the first line alone would miss it.
    Request r;
    r.headers = {{"if-none-match", "\"zzz\""}, {"Accept", "*/*"}, {"If-None-Match", "\"abc\""}};
    EXPECT_TRUE(noneMatchHits(r, tag));
    r.headers.pop_back();
    EXPECT_FALSE(noneMatchHits(r, tag));
}
