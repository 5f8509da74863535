#pragma once
#include <string>
#include <string_view>

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// A query key or value decoded (%XX, '+' as space); nothing when an escape is malformed.
#include <optional>
std::optional<std::string> decodeQueryComponent(std::string_view raw);
