// parsePrice: the feed's price texts ("153.9¢", " 153.9 ", "N/D") as numbers.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "ingest/feed_price.hpp"

namespace vorlane {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Byte length of the Unicode white space character starting s, or 0.
std::size_t leadingSpaceLength(std::string_view s) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
    if (s.size() < 3) return 0;
    unsigned char c1 = b(1), c2 = b(2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80) {
        if (c2 >= 0x80 && c2 <= 0x8A) return 3;                // U+2000..U+200A
        if (c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;  // U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// Byte length of the Unicode white space character ending s, or 0.
std::size_t trailingSpaceLength(std::string_view s) {
    // Every white space character is 1 to 3 bytes long; try each ending.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (leadingSpaceLength(tail) == len) return len;
    }
    return 0;
}

std::string_view trimSpace(std::string_view s) {
    while (std::size_t n = leadingSpaceLength(s)) s.remove_prefix(n);
    while (std::size_t n = trailingSpaceLength(s)) s.remove_suffix(n);
    return s;
}

constexpr std::string_view kCentSign = "\xC2\xA2";

bool stripSuffix(std::string_view& s, std::string_view suffix) {
    if (s.size() < suffix.size() || s.substr(s.size() - suffix.size()) != suffix) return false;
    s.remove_suffix(suffix.size());
    return true;
}

// Length of the number at the start of s: [sign] digits [. digits] [(e|E) [sign] digits].
std::size_t numberPrefixLength(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digitsStart = i;
    while (i < s.size() && isAsciiDigit(s[i])) ++i;
    if (i == digitsStart) return 0;
    if (i + 1 < s.size() && s[i] == '.' && isAsciiDigit(s[i + 1])) {
        i += 2;
        while (i < s.size() && isAsciiDigit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isAsciiDigit(s[j])) {
            while (j < s.size() && isAsciiDigit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

}  // namespace

double parsePrice(std::string_view text) {
    std::string_view s = trimSpace(text);
    if (s.empty() || s == "N/D") return 0;
    // At most two cent signs, and no trimming after them ("153.9 ¢" keeps its space).
    if (stripSuffix(s, kCentSign)) stripSuffix(s, kCentSign);
    std::size_t len = numberPrefixLength(s);
    if (len == 0) return 0;
    std::string_view num = s.substr(0, len);
    bool negative = false;
    if (num.front() == '+' || num.front() == '-') {
        negative = num.front() == '-';
        num.remove_prefix(1);  // from_chars takes no '+'
    }
    double value = 0;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
    // Overflow (1e999) gives no usable value; underflow is as good as 0.
    if (ec != std::errc() || end != num.data() + num.size() || !std::isfinite(value)) return 0;
    return negative ? -value : value;
}

}  // namespace vorlane
