/*
 * Tells whether If-None-Match names a given entity tag. The comparison is weak: a W/ prefix is
 * dropped on both sides and the quoted parts must be equal byte for byte. A request may carry the
 * header several times, and one matching value is enough.
 */
#include "http/etag.hpp"

#include "common/text.hpp"

namespace vorlane {

namespace {

// The opaque part, quotes included, of a tag written "x" or W/"x".
std::string_view opaque(std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    return tag;
}

}  // namespace

bool noneMatchHits(std::string_view v, std::string_view tag) {
    const std::string_view want = opaque(tag);
    std::size_t i = 0;
    auto skipSeparators = [&] {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) ++i;
    };
    skipSeparators();
    // A star hits whatever the tag is, but only alone: *, "a" is no match.
    if (i < v.size() && v[i] == '*') {
        ++i;
        skipSeparators();
        return i == v.size();
    }
    while (i < v.size()) {
        if (v.substr(i, 2) == "W/") i += 2;
        if (i >= v.size() || v[i] != '"') return false;
        std::size_t close = v.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view got = v.substr(i, close + 1 - i);
        i = close + 1;
        // Checked before comparing, so "a""b" does not match "a". A malformed element ends the
        // search, but a match found ahead of it has already returned.
        if (i < v.size() && v[i] != ',' && v[i] != ' ' && v[i] != '\t') return false;
        if (got == want) return true;
        skipSeparators();
    }
    return false;
}

bool noneMatchHits(const Request& req, std::string_view tag) {
    for (const auto& [name, value] : req.headers)
        if (equalsIgnoreCase(name, "If-None-Match") && noneMatchHits(value, tag)) return true;
    return false;
}

}  // namespace vorlane
