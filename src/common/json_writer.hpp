#pragma once
// Compact JSON with the house rules: <, > and & as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD, shortest round-trip
// doubles (plain from 1e-6 up to 1e21, exponent form outside).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view k);
    void string(std::string_view s);
    void number(double d);
    void optionalNumber(const std::optional<double>& d);
    void integer(std::int64_t i);
    void boolean(bool b);
    void null();
    // Writes already-encoded JSON as one value.
    void raw(std::string_view json);

    // False once a value JSON cannot hold (NaN, infinity) was asked for.
    bool good() const { return good_; }

private:
    void separate();
    std::string& out_;
    bool needComma_ = false;
    bool good_ = true;
};

// Appends s as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view s);
// Appends d in the shortest form that reads back to the same double.
// Returns false (and writes nothing) for NaN and infinities.
bool appendJsonNumber(std::string& out, double d);
// Replaces every invalid UTF-8 sequence of s by U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// Length of the valid UTF-8 sequence at s[i], or 0 when invalid there.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

}  // namespace vorlane
