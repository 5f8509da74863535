#pragma once
// Where the pages take the pinned browser libraries (src/web/cdn.hpp) and
// the map tiles from. By default the service serves the libraries itself,
// built into the executable, under names that change with their content;
// VORLANE_LIBRARIES=cdn keeps the public CDN's addresses instead.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/shared_bytes.hpp"
#include "http/message.hpp"

namespace vorlane {

struct PageSettings {
    bool librariesFromCdn = false;
    std::string tileUrl;  // Leaflet's {s}/{z}/{x}/{y} template; empty: OpenStreetMap's
};

// The two settings' texts (empty: the default); an unknown VORLANE_LIBRARIES
// value or a tile address that is not absolute http(s) is an error naming it.
Result<PageSettings> readPageSettings(std::string_view libraries, std::string_view tileUrl);

// One library file the service answers.
struct LibraryFile {
    std::string path;  // "/vendor/leaflet.<tag>.js"
    std::string contentType;
    std::shared_ptr<const SharedBytes> bytes;
};

struct PageAssets {
    std::vector<std::string> hrefs;  // one per kCdnAssets row, in its order
    std::vector<LibraryFile> files;  // what the service serves (none from the CDN)
    bool fromCdn = false;
    std::string tileUrl;                   // as set; empty for the script's own default
    std::vector<std::string> tileOrigins;  // the origins the tiles come from
};

// The addresses of the settings. The built-in files are checked against
// their pinned integrity ("libraries: ..." when one differs or is missing).
Result<PageAssets> pageAssets(const PageSettings& settings);

// The file's answer: its bytes, a year's immutable lifetime (its name
// changes with its content).
Response serveLibraryFile(const LibraryFile& file);

}  // namespace vorlane
