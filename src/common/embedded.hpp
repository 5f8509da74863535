#pragma once
// Files of templates/, static/ and the browser libraries compiled into the executable.
#include <optional>
#include <span>
#include <string_view>

namespace vorlane {

struct EmbeddedFile {
    std::string_view name;  // "templates/layout.html", "static/map.js"
    std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();
// The pinned browser libraries, by their path in the source tree
// ("vendor/node_modules/leaflet/dist/leaflet.js").
std::span<const EmbeddedFile> libraryFiles();

inline std::optional<std::string_view> embeddedFile(std::string_view name) {
    for (const EmbeddedFile& f : embeddedFiles())
        if (f.name == name) return f.data;
    return std::nullopt;
}

}  // namespace vorlane
