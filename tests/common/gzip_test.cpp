// The service's gzip: a round trip, and a result that holds about its own
// size (a kept compressed body must not carry a buffer the size of its input).
#include "common/gzip.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/gzip.hpp"

using namespace vorlane;

TEST(Gzip, RoundTripsAndHoldsItsOwnSize) {
    std::string big;
    for (int i = 0; big.size() < (8u << 20); ++i)
        big += "{\"generatedAt\":\"2026-01-01T00:00:00Z\",\"n\":" + std::to_string(i) + "},";
    for (const std::string& in : {std::string(), std::string("a"), big}) {
        SCOPED_TRACE(in.size());
        for (int level : {1, 6}) {
            std::string gz = gzipBytes(in, level);
            ASSERT_FALSE(gz.empty());
            EXPECT_EQ(gunzipString(gz), in);
            EXPECT_LT(gz.capacity(), 2 * gz.size() + 65536);
        }
    }
}
