// parseFeedBody on arbitrary bytes as the body of a download: broken gzip
// headers, truncated or concatenated members, bombs, and whatever they inflate to.
#include <cstdint>
#include <string_view>

#include "feed_check.hpp"

using namespace vorlane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // checkBody has checked the outcome either way; nothing more to do with it.
    (void)feedcheck::checkBody(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
