/*
 * Decides which addresses the pages load their browser libraries and map tiles from, and prepares
 * the library files the service answers itself. readPageSettings checks the two setting texts
 * first; pageAssets then turns them into one address per pinned asset, plus the tile origins. When
 * the service serves the libraries, it also finds the embedded bytes, checks them against the
 * pinned hash and names them by content, and serveLibraryFile answers with them later. A failed
 * check returns an error in place of the whole result, not a partial list.
 */
#include "web/libraries.hpp"

#include "common/digest.hpp"
#include "common/embedded.hpp"
#include "http/reply.hpp"
#include "web/cdn.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kVendorDir = "vendor/node_modules/";
// The map's default tile hosts: Leaflet's subdomains a, b and c.
constexpr std::string_view kOsmOrigins[] = {"https://a.tile.openstreetmap.org", "https://b.tile.openstreetmap.org",
                                            "https://c.tile.openstreetmap.org"};

// Characters an origin may hold, so a setting cannot add sources or
// directives to the policy.
bool originChar(char c) {
    // Braces pass here for the sake of {s}; tileOrigins refuses a host that still holds one after
    // the replacement.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// "https://{s}.tiles.example/{z}/{x}/{y}.png" -> its origins, {s} spelled
// out as Leaflet's default subdomains; nothing when it is not such an address.
std::vector<std::string> tileOrigins(std::string_view url) {
    std::string_view scheme = url.starts_with("https://") ? "https://" : url.starts_with("http://") ? "http://" : "";
    if (scheme.empty()) return {};
    std::string_view rest = url.substr(scheme.size());
    std::string_view host = rest.substr(0, rest.find('/'));
    // Equal sizes mean that no slash follows the host, so a bare host without a path is refused.
    if (host.empty() || host.size() == rest.size()) return {};
    for (char c : host)
        if (!originChar(c)) return {};
    for (char c : rest)
        if (c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == 0x7f) return {};
    const std::size_t s = host.find("{s}");
    std::vector<std::string> out;
    if (s == std::string_view::npos) {
        if (host.find_first_of("{}") != std::string_view::npos) return {};
        out.push_back(std::string(scheme) + std::string(host));
        return out;
    }
    for (const char* sub : {"a", "b", "c"}) {
        std::string h(host);
        // This replaces the first {s}: "{s}.tiles.example" gives "a.tiles.example", while a second
        // {s} or another placeholder leaves braces behind and is refused on the next line.
        h.replace(s, 3, sub);
        if (h.find_first_of("{}") != std::string::npos) return {};
        out.push_back(std::string(scheme) + h);
    }
    return out;
}

// "dist/leaflet.markercluster.js" + tag -> "/vendor/leaflet.markercluster.<tag>.js".
std::string servedPath(std::string_view file, std::string_view bytes) {
    std::string_view name = file.substr(file.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    const Sha256 d = sha256(bytes);
    std::string out = "/vendor/";
    // Nine hash bytes make 12 base64 characters with no padding. The tag goes before the last dot,
    // so the file name must have one: substr(dot) throws when dot is npos.
    out.append(name.substr(0, dot)).append(".").append(base64Url(d.data(), 9)).append(name.substr(dot));
    return out;
}

}  // namespace

Result<PageSettings> readPageSettings(std::string_view libraries, std::string_view tileUrl) {
    PageSettings s;
    if (libraries == "cdn")
        s.librariesFromCdn = true;
    else if (!libraries.empty() && libraries != "self")
        return Error{"VORLANE_LIBRARIES: \"" + std::string(libraries) + "\" is neither self nor cdn"};
    if (!tileUrl.empty() && tileOrigins(tileUrl).empty())
        return Error{"VORLANE_TILE_URL: \"" + std::string(tileUrl) +
                     "\" is not an http or https address such as https://{s}.tile.example/{z}/{x}/{y}.png"};
    s.tileUrl = std::string(tileUrl);
    return s;
}

Result<PageAssets> pageAssets(const PageSettings& settings) {
    PageAssets out;
    out.fromCdn = settings.librariesFromCdn;
    out.tileUrl = settings.tileUrl;
    if (settings.tileUrl.empty())
        out.tileOrigins.assign(std::begin(kOsmOrigins), std::end(kOsmOrigins));
    else
        out.tileOrigins = tileOrigins(settings.tileUrl);
    // Settings that came through readPageSettings cannot fail here; the check covers a
    // PageSettings filled in some other way.
    if (out.tileOrigins.empty()) return Error{"tiles: not an http or https address: " + settings.tileUrl};
    for (const CdnAsset& a : kCdnAssets) {
        if (settings.librariesFromCdn) {
            out.hrefs.push_back(cdnHref(a));
            continue;
        }
        const std::string name = std::string(kVendorDir).append(a.package).append("/").append(a.path);
        std::string_view bytes;
        for (const EmbeddedFile& f : libraryFiles())
            if (f.name == name) bytes = f.data;
        const std::string label = std::string(a.package).append("@").append(a.version).append("/").append(a.path);
        // An embedded file of zero length counts as missing too, since empty bytes are the sign
        // that no name matched.
        if (bytes.empty()) return Error{"libraries: " + label + " is not built in"};
        if (sha384Integrity(bytes) != a.integrity)
            return Error{"libraries: " + label + " differs from its pinned integrity"};
        LibraryFile file;
        file.path = servedPath(a.path, bytes);
        file.contentType = a.path.ends_with(".css") ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8";
        file.bytes = shareBytes(std::string(bytes));
        // The path is copied before the next line moves file away.
        out.hrefs.push_back(file.path);
        out.files.push_back(std::move(file));
    }
    return out;
}

Response serveLibraryFile(const LibraryFile& file) {
    Response r = sharedReply(file.contentType, file.bytes);
    // One year: 365 * 86400 = 31536000 seconds.
    r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    return r;
}

}  // namespace vorlane
