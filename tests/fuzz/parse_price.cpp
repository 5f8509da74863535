// parsePrice on any text: always finite, and the same as a plain reading of
// the text (trim Unicode white space, "N/D", up to two cent signs, then the
// longest leading decimal number, read by strtod).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ingest/feed_price.hpp"

using namespace vorlane;

namespace {

// Code point and length of the UTF-8 sequence at the start of s; len 0 if invalid.
struct Decoded {
    std::uint32_t cp = 0;
    std::size_t len = 0;
};

Decoded decodeFirst(std::string_view s) {
    if (s.empty()) return {};
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return {c, 1};
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || s.size() < n) return {};
    std::uint32_t cp = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};  // overlong, surrogate
    return {cp, n};
}

bool isUnicodeSpace(std::uint32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

double reference(std::string_view s) {
    for (;;) {
        Decoded d = decodeFirst(s);
        if (d.len == 0 || !isUnicodeSpace(d.cp)) break;
        s.remove_prefix(d.len);
    }
    for (;;) {
        bool trimmed = false;
        for (std::size_t len = 1; len <= 4 && len <= s.size() && !trimmed; ++len) {
            Decoded d = decodeFirst(s.substr(s.size() - len));
            if (d.len == len && isUnicodeSpace(d.cp)) {
                s.remove_suffix(len);
                trimmed = true;
            }
        }
        if (!trimmed) break;
    }
    if (s.empty() || s == "N/D") return 0;
    for (int k = 0; k < 2 && s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\xA2"; ++k) s.remove_suffix(2);

    // [sign] digits [. digits] [(e|E) [sign] digits]
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == intStart) return 0;
    if (i + 1 < s.size() && s[i] == '.' && s[i + 1] >= '0' && s[i + 1] <= '9') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t expStart = j;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > expStart) i = j;
    }
    std::string num(s.substr(0, i));
    double v = std::strtod(num.c_str(), nullptr);
    if (!std::isfinite(v)) return 0;  // overflow: no usable price
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    double got = parsePrice(text);
    if (!std::isfinite(got)) {
        std::fprintf(stderr, "parsePrice returned a non-finite value\n");
        std::abort();
    }
    double want = reference(text);
    // Below the normal range strtod and from_chars may disagree on whether
    // the value is representable at all; both readings are fine there.
    if (std::fabs(want) < DBL_MIN && std::fabs(got) < DBL_MIN) return 0;
    if (std::memcmp(&got, &want, sizeof got) != 0 && !(got == 0 && want == 0)) {
        std::fprintf(stderr, "parsePrice(\"%.*s\") = %.17g, expected %.17g\n", static_cast<int>(size),
                     reinterpret_cast<const char*>(data), got, want);
        std::abort();
    }
    return 0;
}
