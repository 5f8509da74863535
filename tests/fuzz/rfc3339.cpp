// parseRfc3339 on any text. What parses must display without trouble and
// agree with the UTC text written back from it; a text already in the
// service's own UTC form ("2026-04-04T18:18:29Z") must come back unchanged.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/timefmt.hpp"

using namespace vorlane;

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool isOwnUtcForm(std::string_view s) {
    // YYYY-MM-DDThh:mm:ssZ with nothing else.
    return s.size() == 20 && s[19] == 'Z';
}

// Seconds of 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
constexpr std::int64_t kYear0 = -62167219200;
constexpr std::int64_t kYear10000 = 253402300800;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size == 8) {
        // Eight bytes also serve as a window length: any span gives a
        // lower bound that parses.
        std::int64_t span;
        std::memcpy(&span, data, sizeof span);
        if (!parseRfc3339(nowUtcMinus(std::chrono::seconds(span)))) fail("nowUtcMinus text does not parse", text);
    }
    auto t = parseRfc3339(text);
    if (!t) return 0;
    if (t->nanos < 0 || t->nanos > 999999999) fail("fraction out of range", text);
    // Offsets reach at most a day beyond the four-digit years.
    if (t->unixSeconds < kYear0 - 86400 || t->unixSeconds >= kYear10000 + 86400) fail("seconds out of range", text);

    std::string longForm = formatDisplayLong(*t);
    std::string shortForm = formatDisplayShort(*t);
    if (longForm.empty() || shortForm.empty() || shortForm.size() > longForm.size()) fail("odd display text", text);

    if (nanosBetween(*t, *t) != 0) fail("nanosBetween(t, t) != 0", text);

    std::string utc = formatUtcSeconds(t->unixSeconds);
    if (t->unixSeconds >= kYear0 && t->unixSeconds < kYear10000) {
        auto back = parseRfc3339(utc);
        if (!back) fail("UTC form of a parsed time does not parse", text);
        if (back->unixSeconds != t->unixSeconds || back->nanos != 0) fail("UTC form parses to another time", text);
        if (isOwnUtcForm(text) && utc != text) fail("UTC text does not come back unchanged", text);
        // The fraction is the only difference between the two.
        if (nanosBetween(*back, *t) != t->nanos) fail("nanosBetween disagrees with the fraction", text);
    }
    return 0;
}
