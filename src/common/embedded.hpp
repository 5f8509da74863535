#pragma once
// Files of templates/ and static/ compiled into the executable.
#include <optional>
#include <span>
#include <string_view>

struct EmbeddedFile {
    std::string_view name;  // "templates/layout.html", "static/map.js"
    std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();

inline std::optional<std::string_view> embeddedFile(std::string_view name) {
    for (const EmbeddedFile& f : embeddedFiles())
        if (f.name == name) return f.data;
    return std::nullopt;
}
