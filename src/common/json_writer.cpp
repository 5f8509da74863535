/*
 * Builds JSON text by appending to one output string, replacing invalid UTF-8 and escaping as it
 * goes. Whatever starts a value or a key passes through separate, which writes the comma that is
 * due and marks the next one as due; opening a container or writing a key clears that mark.
 * Nesting is not checked, so the caller must pair begins with ends and give each object value its
 * key.
 */
#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace vorlane {

// i must be below s.size(), as that byte is read at once. Zero means no valid sequence starts
// there: a stray continuation byte, C0 or C1, anything above F4, or a sequence cut short.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = s.size();
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        if (i + 1 < n && (b(i + 1) & 0xC0) == 0x80) return 2;
        return 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (i + 2 >= n) return 0;
        unsigned char c1 = b(i + 1), c2 = b(i + 2);
        if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (i + 3 >= n) return 0;
        unsigned char c1 = b(i + 1), c2 = b(i + 2), c3 = b(i + 3);
        if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80 || (c3 & 0xC0) != 0x80) return 0;
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8SequenceLength(s, i);
        if (len == 0) {
            // One U+FFFD stands for one bad byte and the scan resumes at the next, so a truncated
            // E2 82 gives two.
            out.append("\xEF\xBF\xBD");
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

void appendJsonString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Bytes that need no change gather in a run starting here and are copied in one append. An
    // escape flushes the run first, then restarts it after the bytes it replaced.
    std::size_t runStart = 0;
    auto flush = [&](std::size_t upTo) {
        if (upTo > runStart) out.append(s.data() + runStart, upTo - runStart);
    };
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t len = utf8SequenceLength(s, i);
            if (len == 0) {
                flush(i);
                out.append("\\ufffd");
                ++i;
                runStart = i;
                continue;
            }
            // U+2028 and U+2029 end lines in older script engines.
            if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                flush(i);
                out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 3;
                runStart = i;
                continue;
            }
            i += len;
            continue;
        }
        const char* esc = nullptr;
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            // Escaped so that text such as </script> cannot end a script element holding the JSON;
            // a parser reads the same characters back.
            case '<': esc = "\\u003c"; break;
            case '>': esc = "\\u003e"; break;
            case '&': esc = "\\u0026"; break;
            default: break;
        }
        if (esc) {
            flush(i);
            out.append(esc);
            runStart = ++i;
        } else if (c < 0x20) {
            flush(i);
            out.append("\\u00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
            runStart = ++i;
        } else {
            ++i;
        }
    }
    flush(s.size());
    out.push_back('"');
}

namespace {

// Plain decimal form of the shortest round-trip digits. to_chars(fixed)
// would print every exact digit of a large integral value (2^53 and up),
// which is longer than the shortest text that reads back.
void appendPlain(std::string& out, const char* sci, std::size_t n) {
    std::size_t i = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    // The digits are kept without their point: 1.234e+02 gives 1234 here and an exponent of 2
    // below.
    std::string digits;
    std::size_t e = i;
    for (; e < n && sci[e] != 'e'; ++e)
        if (sci[e] != '.') digits.push_back(sci[e]);
    int exp = 0;
    // from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(sci + e + 1 + (sci[e + 1] == '+'), sci + n, exp);
    int nd = static_cast<int>(digits.size());
    // The exponent decides where the point falls: 1.5e+03 is padded to 1500, 1.234e+02 is split
    // into 123.4, and 2.5e-03 gets leading zeros, 0.0025.
    if (exp >= nd - 1) {
        out.append(digits).append(static_cast<std::size_t>(exp - (nd - 1)), '0');
    } else if (exp >= 0) {
        out.append(digits, 0, static_cast<std::size_t>(exp + 1)).push_back('.');
        out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
        out.append("0.").append(static_cast<std::size_t>(-exp - 1), '0').append(digits);
    }
}

}  // namespace

bool appendJsonNumber(std::string& out, double d) {
    // Nothing has been appended when this returns false, so the caller can write something else in
    // its place.
    if (!std::isfinite(d)) return false;
    char buf[64];
    double a = std::fabs(d);
    if (a == 0) {
        out.append(std::signbit(d) ? "-0" : "0");
        return true;
    }
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::size_t n = static_cast<std::size_t>(res.ptr - buf);
    // JavaScript switches to exponents at these same bounds, so 1e20 is written out in full and
    // 1e21 becomes 1e+21.
    if (a >= 1e-6 && a < 1e21) {
        appendPlain(out, buf, n);
        return true;
    }
    // to_chars writes at least two exponent digits. Large values here start at e+21, so e-07 to
    // e-09 are the ones with a zero to drop.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
        // e-07 is written e-7
        buf[n - 2] = buf[n - 1];
        --n;
    }
    out.append(buf, n);
    return true;
}

void JsonWriter::separate() {
    // For [1,2], beginArray clears the flag, 1 goes out without a comma and sets it, and 2 then
    // gets one.
    if (needComma_) out_.push_back(',');
    needComma_ = true;
}

void JsonWriter::beginObject() {
    separate();
    out_.push_back('{');
    needComma_ = false;
}

void JsonWriter::endObject() {
    out_.push_back('}');
    // Set even after an empty object, which is itself a value the next one must be separated from.
    needComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    out_.push_back('[');
    needComma_ = false;
}

void JsonWriter::endArray() {
    out_.push_back(']');
    needComma_ = true;
}

void JsonWriter::key(std::string_view k) {
    separate();
    appendJsonString(out_, k);
    out_.push_back(':');
    // The key has taken the comma, so its value must follow the colon without one.
    needComma_ = false;
}

void JsonWriter::string(std::string_view s) {
    separate();
    appendJsonString(out_, s);
}

void JsonWriter::number(double d) {
    separate();
    // A comma or key may already be written, so null fills the place to keep the text valid, and
    // good_ records that a number was lost.
    if (!appendJsonNumber(out_, d)) {
        good_ = false;
        out_.append("null");
    }
}

void JsonWriter::optionalNumber(const std::optional<double>& d) {
    if (d)
        number(*d);
    else
        null();
}

void JsonWriter::integer(std::int64_t i) {
    separate();
    // The longest value, the lowest int64 with its sign, takes 20 characters, so the conversion
    // always fits.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, res.ptr);
}

void JsonWriter::boolean(bool b) {
    separate();
    out_.append(b ? "true" : "false");
}

void JsonWriter::null() {
    separate();
    out_.append("null");
}

// The text goes in unchecked and must be one complete JSON value; an empty one would leave a comma
// or key with nothing after it.
void JsonWriter::raw(std::string_view json) {
    separate();
    out_.append(json);
}

}  // namespace vorlane
