// The JSON writer on values built from the input: whatever it writes must be
// one valid document that Boost.JSON reads back as the same values, strings
// as sanitizeUtf8 of what was given, numbers bit for bit; NaN and infinities
// are refused.
//
// Boost.JSON 1.81 reads about one 17-digit number in ten 1 or 2 ulp off (it
// has no precise mode before 1.83), so a number's text is checked bit for bit
// with std::from_chars, which rounds correctly, and Boost's own reading only
// for being that close.
#include <boost/json/basic_parser_impl.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.hpp"

using namespace vorlane;

namespace {

// Writes a random document through JsonWriter while noting the events a reader should see, parses
// the output with Boost.JSON into a second list of events, and compares the two by position.
// Builder makes the document and the expected list together, so each value written needs its
// matching entry at the same moment. Recorder is the parser's handler and makes the other list.
// Numbers are judged mainly by their text, which Recorder keeps for that purpose. The first
// mismatch prints the document and aborts.
enum class Kind { ObjectBegin, ObjectEnd, ArrayBegin, ArrayEnd, Key, String, Double, Int, Bool, Null };

// Which fields count depends on kind; compare looks at those alone, so the rest can keep their
// defaults.
struct Event {
    Kind kind;
    std::string text;  // key or string value; number text as parsed
    double d = 0;      // Double: the value written; parsed: Boost's reading
    std::int64_t i = 0;
    bool b = false;
};

std::string g_doc;  // for the failure report

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "%s: %.*s\ndocument: %s\n", what, static_cast<int>(detail.size()), detail.data(),
                 g_doc.c_str());
    std::abort();
}

// Flattens the parser's callbacks into events in document order. Returning true tells the parser
// to go on; errors in the document itself are left to the parser to report.
class Recorder {
public:
    // basic_parser reads these four limits from its handler. The largest size_t keeps them from
    // refusing a document.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    std::vector<Event> events;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) { return add(Kind::ObjectBegin); }
    bool on_object_end(std::size_t, error_code&) { return add(Kind::ObjectEnd); }
    bool on_array_begin(error_code&) { return add(Kind::ArrayBegin); }
    bool on_array_end(std::size_t, error_code&) { return add(Kind::ArrayEnd); }
    bool on_key_part(string_view s, std::size_t, error_code&) { return part(s); }
    bool on_key(string_view s, std::size_t, error_code&) { return text(Kind::Key, s); }
    bool on_string_part(string_view s, std::size_t, error_code&) { return part(s); }
    bool on_string(string_view s, std::size_t, error_code&) { return text(Kind::String, s); }
    bool on_number_part(string_view s, error_code&) { return part(s); }
    // The value is stored as a double too, because compare may pair this event with an expected
    // Double: 5.0 is written as 5 and comes back here.
    bool on_int64(std::int64_t i, string_view s, error_code&) {
        Event e = number(Kind::Int, s);
        e.i = i;
        e.d = static_cast<double>(i);
        events.push_back(std::move(e));
        return true;
    }
    // Reached only by integers above the int64 maximum. JsonWriter::integer is given int64 values
    // here, so such a number was written from a double, as 1e19 is, and is recorded as one.
    bool on_uint64(std::uint64_t u, string_view s, error_code&) {
        Event e = number(Kind::Double, s);
        e.d = static_cast<double>(u);
        events.push_back(std::move(e));
        return true;
    }
    bool on_double(double d, string_view s, error_code&) {
        Event e = number(Kind::Double, s);
        e.d = d;
        events.push_back(std::move(e));
        return true;
    }
    bool on_bool(bool b, error_code&) {
        Event e{Kind::Bool, {}};
        e.b = b;
        events.push_back(std::move(e));
        return true;
    }
    bool on_null(error_code&) { return add(Kind::Null); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    // Text of the token being read. The parser may deliver a string or number in several parts,
    // and the closing callback brings the last one. It must be empty between tokens.
    std::string pending_;
    bool add(Kind k) {
        events.push_back(Event{k, {}});
        return true;
    }
    bool part(string_view s) {
        pending_.append(s.data(), s.size());
        return true;
    }
    bool text(Kind k, string_view s) {
        pending_.append(s.data(), s.size());
        events.push_back(Event{k, std::move(pending_)});
        // A moved-from string is valid but its content is unspecified, so it is emptied explicitly
        // before the next token appends to it.
        pending_.clear();
        return true;
    }
    // Returns the event instead of storing it, since the caller still has to fill in the numeric
    // value.
    Event number(Kind k, string_view s) {
        pending_.append(s.data(), s.size());
        Event e{k, std::move(pending_)};
        pending_.clear();
        return e;
    }
};

// Strict UTF-8 check, written apart from the writer's own.
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Sequence length from the leading byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. Others, such as a stray continuation byte, give 0 and are refused.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The mask keeps the payload bits of the leading byte. For E2 82 AC, n is 3 and the mask
        // 0x0F, so cp starts at 2, becomes 0x82 and ends as 0x20AC.
        std::uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs n bytes, indexed by n. A lower result is an overlong
        // form: C0 80 decodes to 0, below 0x80, and is refused. Surrogates are refused in any
        // case.
        static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Fewest significant digits that read back to d.
int shortestDigits(double d) {
    char buf[64];
    for (int p = 1; p <= 17; ++p) {
        // One digit stands before the point and p - 1 after it, so p digits are tried in all. 0.1
        // already reads back at p = 1; 17 digits are enough for any finite double.
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, d);
        if (std::strtod(buf, nullptr) == d) return p;
    }
    return 17;
}

// Counts from the first nonzero digit to the last, ignoring sign, point and exponent. "0.00120"
// gives the digits 000120, with first 3 and last 4, so 2; "100" counts as 1. Zero also counts as
// 1, the same as shortestDigits gives for it.
int significantDigits(std::string_view t) {
    std::size_t e = t.find_first_of("eE");
    std::string digits;
    for (char c : t.substr(0, e))
        if (c >= '0' && c <= '9') digits.push_back(c);
    std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    std::size_t last = digits.find_last_not_of('0');
    return static_cast<int>(last - first + 1);
}

void checkNumberText(double want, std::string_view t) {
    double back = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), back);
    // from_chars stops without an error at the first character it cannot use, so end must also be
    // compared with the end of the text.
    if (ec != std::errc() || end != t.data() + t.size()) fail("number text does not read back", t);
    // Comparing bytes instead of using == makes a lost sign on -0 a failure.
    if (std::memcmp(&back, &want, sizeof back) != 0) fail("number reads back as another double", t);
    double a = std::fabs(want);
    // 1e-6 itself must be plain and 1e21 itself must have an exponent. Zero is excluded because it
    // is below 1e-6 yet has the plain form.
    bool exponentExpected = a != 0 && (a < 1e-6 || a >= 1e21);
    bool hasExponent = t.find_first_of("eE") != std::string_view::npos;
    if (exponentExpected != hasExponent) fail("number in the wrong form (plain/exponent)", t);
    std::size_t dot = t.find('.');
    if (dot != std::string_view::npos) {
        // The slice starts at the point, so "1." is caught as well as "1.50". Without an exponent
        // the length comes from npos and is still huge, and substr cuts it at the end of the text.
        std::string_view frac = t.substr(dot, t.find_first_of("eE") - dot);
        if (frac.back() == '0' || frac.back() == '.') fail("number with a trailing zero or point", t);
    }
    if (hasExponent) {
        std::string_view ex = t.substr(t.find_first_of("eE") + 1);
        if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) ex.remove_prefix(1);
        if (ex.size() > 1 && ex[0] == '0') fail("exponent with a leading zero", t);
    }
    // Digits beyond the shortest only ever appear as zeros of an integer
    // ("86397985222722180", not its exact "86397985222722176").
    if (significantDigits(t) > shortestDigits(want)) fail("number not in its shortest form", t);
}

constexpr int kMaxDepth = 24;  // below Boost.JSON's default limit of 32

struct Builder {
    FuzzedDataProvider& in;
    std::string out;
    // Initialized from out, so out has to stay declared above it.
    JsonWriter w{out};
    std::vector<Event> want;
    std::vector<bool> isObject;  // open containers
    // Turns false at the first non-finite double given to the writer and stays so, since good() is
    // compared once, after the whole document.
    bool expectGood = true;

    explicit Builder(FuzzedDataProvider& p) : in(p) {}

    std::string text() { return in.ConsumeRandomLengthString(48); }

    // The expected text comes from sanitizeUtf8 itself, so that function is first held to the
    // independent check: valid input must pass unchanged and the result must be valid.
    void expectText(Kind k, const std::string& given) {
        std::string clean = sanitizeUtf8(given);
        if (validUtf8(given) && clean != given) fail("valid UTF-8 changed by sanitizeUtf8", given);
        if (!validUtf8(clean)) fail("sanitizeUtf8 left invalid UTF-8", given);
        want.push_back(Event{k, std::move(clean)});
    }

    // A non-finite double is expected to appear as null, which keeps the document parseable, and
    // to make good() false.
    void expectDouble(double d) {
        if (!std::isfinite(d)) {
            expectGood = false;
            want.push_back(Event{Kind::Null, {}});
            return;
        }
        Event e{Kind::Double, {}};
        e.d = d;
        want.push_back(std::move(e));
    }

    // Writes one random value and notes its expected event. depth is the number of containers open
    // around it; at kMaxDepth cases 0 and 1 fall through to a string, which bounds the recursion.
    void value(int depth) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
                if (depth < kMaxDepth) return container(true, depth + 1);
                [[fallthrough]];
            case 1:
                if (depth < kMaxDepth) return container(false, depth + 1);
                [[fallthrough]];
            case 2: {
                std::string s = text();
                w.string(s);
                return expectText(Kind::String, s);
            }
            case 3: {
                double d = bits();
                w.number(d);
                return expectDouble(d);
            }
            // An integer over a power of ten gives short decimals, such as 1659 / 10 = 165.9,
            // which random bit patterns rarely do.
            case 4: {
                // Doubles a feed can hold: prices and coordinates.
                double d = static_cast<double>(in.ConsumeIntegralInRange<std::int64_t>(-10'000'000, 10'000'000)) /
                           in.PickValueInArray({1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7});
                w.number(d);
                return expectDouble(d);
            }
            case 5: {
                std::int64_t i = in.ConsumeIntegral<std::int64_t>();
                w.integer(i);
                Event e{Kind::Int, {}};
                e.i = i;
                return want.push_back(std::move(e));
            }
            case 6: {
                bool b = in.ConsumeBool();
                w.boolean(b);
                Event e{Kind::Bool, {}};
                e.b = b;
                return want.push_back(std::move(e));
            }
            // An absent number is expected as null too, but unlike a non-finite one it must leave
            // good() true.
            case 7: {
                std::optional<double> d;
                if (in.ConsumeBool()) d = bits();
                w.optionalNumber(d);
                if (d) return expectDouble(*d);
                return want.push_back(Event{Kind::Null, {}});
            }
            case 8: {
                // The free functions, through raw().
                std::string piece;
                if (in.ConsumeBool()) {
                    std::string s = text();
                    appendJsonString(piece, s);
                    w.raw(piece);
                    return expectText(Kind::String, s);
                }
                double d = bits();
                bool ok = appendJsonNumber(piece, d);
                if (ok != std::isfinite(d))
                    fail("appendJsonNumber accepted a non-finite double or refused a finite one");
                if (!ok) {
                    if (!piece.empty()) fail("appendJsonNumber wrote something for a non-finite double", piece);
                    piece = "null";
                }
                w.raw(piece);
                // expectGood is left alone here: the writer got the finished text "null" through
                // raw() and never saw the non-finite double.
                if (!ok) return want.push_back(Event{Kind::Null, {}});
                return expectDouble(d);
            }
            default: w.null(); return want.push_back(Event{Kind::Null, {}});
        }
    }

    // Any bit pattern can come out, so NaN, infinities, subnormals and -0 are all covered.
    double bits() {
        std::uint64_t u = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &u, sizeof d);
        return d;
    }

    void container(bool object, int depth) {
        if (object) {
            w.beginObject();
            want.push_back(Event{Kind::ObjectBegin, {}});
        } else {
            w.beginArray();
            want.push_back(Event{Kind::ArrayBegin, {}});
        }
        int members = in.ConsumeIntegralInRange<int>(0, 6);
        // The provider keeps returning values after its data runs out, so the loop checks for
        // remaining bytes itself. The container is still closed below, which leaves a complete
        // document.
        for (int m = 0; m < members && in.remaining_bytes() > 0; ++m) {
            if (object) {
                std::string k = text();
                w.key(k);
                expectText(Kind::Key, k);
            }
            value(depth);
        }
        if (object) {
            w.endObject();
            want.push_back(Event{Kind::ObjectEnd, {}});
        } else {
            w.endArray();
            want.push_back(Event{Kind::ArrayEnd, {}});
        }
    }
};

// Largest distance accepted for Boost's own reading; the exact value is checked on the text in
// checkNumberText.
constexpr std::uint64_t kBoostUlps = 8;

// For finite doubles of one sign, the bit patterns read as integers grow with the magnitude, so
// their difference counts the steps between them: 1.0 and the next double up are 1 apart.
// Different signs give the largest count, which is over any limit.
std::uint64_t ulpsApart(double a, double b) {
    if (a == b) return 0;  // 0 and -0 too
    if (std::signbit(a) != std::signbit(b)) return ~std::uint64_t(0);
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x > y ? x - y : y - x;
}

void compare(const Event& want, const Event& got) {
    // Indexed by the numeric value of Kind, so the order must follow the enum.
    const char* names[] = {"{", "}", "[", "]", "key", "string", "double", "int", "bool", "null"};
    bool sameKind = want.kind == got.kind;
    // A double with an integral value is written without a point and comes
    // back as an integer.
    if (want.kind == Kind::Double && got.kind == Kind::Int) sameKind = true;
    if (!sameKind) fail("value of another kind", std::string(names[int(want.kind)]) + " vs " + names[int(got.kind)]);
    switch (want.kind) {
        case Kind::Key:
        case Kind::String:
            if (want.text != got.text) fail("string reads back differently", want.text);
            break;
        case Kind::Double: {
            checkNumberText(want.d, got.text);
            if (ulpsApart(want.d, got.d) > kBoostUlps) fail("Boost.JSON reads the number far off", got.text);
            break;
        }
        case Kind::Int:
            if (want.i != got.i || got.text != std::to_string(want.i)) fail("integer reads back differently", got.text);
            break;
        case Kind::Bool:
            if (want.b != got.b) fail("boolean reads back differently");
            break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    Builder b(in);
    b.container(false, 1);  // one document: a top-level array

    g_doc = b.out;
    // Checked both ways: good() must be false after a non-finite double and true without one.
    if (b.w.good() != b.expectGood) fail("JsonWriter::good() is wrong");
    for (std::size_t i = 0; i < b.out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(b.out[i]);
        // This asks more than JSON does, which allows raw '<', '>' and '&' in strings and line
        // breaks between values.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') fail("raw control or markup character in the output");
        // Near the end compare() sees fewer than three bytes and reports a difference, so it does
        // not read past the output.
        if (b.out.compare(i, 3, "\xE2\x80\xA8") == 0 || b.out.compare(i, 3, "\xE2\x80\xA9") == 0)
            fail("raw U+2028/U+2029 in the output");
    }

    boost::json::basic_parser<Recorder> p{boost::json::parse_options{}};
    boost::json::error_code ec;
    // The false says that no more input follows, so an unfinished document is reported as an error
    // instead of waiting for the rest.
    std::size_t used = p.write_some(false, b.out.data(), b.out.size(), ec);
    if (ec) fail("output is not valid JSON", ec.message());
    if (used != b.out.size()) fail("output has bytes after the document");
    const auto& got = p.handler().events;
    // Equal sizes are needed before the loop, which indexes both lists with the same i.
    if (got.size() != b.want.size()) fail("another number of values read back");
    for (std::size_t i = 0; i < got.size(); ++i) compare(b.want[i], got[i]);
    return 0;
}
