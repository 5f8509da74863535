/*
 * Encodes through the shared base64 helper and decodes by hand, gathering six bits a character and
 * releasing a byte once eight are held.
 */
#include "common/base64url.hpp"

#include "common/digest.hpp"

namespace vorlane {

std::string encodeBase64Url(std::string_view bytes) {
    return base64Url(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}
}  // namespace

std::optional<std::string> decodeBase64Url(std::string_view text) {
    // Padding is dropped when the text fills whole groups of four; an '=' left anywhere else is
    // refused by sextet.
    if (text.size() % 4 == 0 && !text.empty()) {
        if (text.ends_with("=="))
            text.remove_suffix(2);
        else if (text.ends_with("="))
            text.remove_suffix(1);
    }
    // A single character past the last group holds six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0) return std::nullopt;
        // Bits already written out may run off the top of acc; the low ones still count.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so each byte string has one text.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace vorlane
