#include "http/static_files.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "http/reply.hpp"

namespace vorlane {

namespace {

struct ByteRange {
    std::size_t first, last;  // inclusive
};

std::optional<std::uint64_t> parseNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

enum class RangeKind { none, one, unsatisfiable };

// One "bytes=" range; several ranges or bad syntax read as no range (the
// whole file is then sent, which a client must accept).
RangeKind parseRange(std::string_view header, std::size_t size, ByteRange& out) {
    header = trim(header);
    if (header.substr(0, 6) != "bytes=") return RangeKind::none;
    std::string_view ranges = trim(header.substr(6));
    if (ranges.find(',') != std::string_view::npos) return RangeKind::none;
    std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return RangeKind::none;
    std::string_view a = trim(ranges.substr(0, dash)), b = trim(ranges.substr(dash + 1));
    if (a.empty()) {
        auto n = parseNumber(b);
        if (!n) return RangeKind::none;
        if (*n == 0 || size == 0) return RangeKind::unsatisfiable;
        std::size_t len = *n > size ? size : static_cast<std::size_t>(*n);
        out = {size - len, size - 1};
        return RangeKind::one;
    }
    auto first = parseNumber(a);
    if (!first) return RangeKind::none;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        auto l = parseNumber(b);
        if (!l || *l < *first) return RangeKind::none;
        if (*l < last) last = *l;
    }
    if (*first >= size) return RangeKind::unsatisfiable;
    out = {static_cast<std::size_t>(*first), static_cast<std::size_t>(last)};
    return RangeKind::one;
}

constexpr std::string_view kStaticDir = "static/";

const std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".webmanifest", "application/manifest+json"},
    {".ico", "image/x-icon"},
};

std::string_view contentTypeOf(std::string_view name) {
    for (const auto& [ending, type] : kContentTypes)
        if (name.ends_with(ending)) return type;
    return "application/octet-stream";
}

}  // namespace

std::vector<BuiltinFile> builtinFiles(std::span<const EmbeddedFile> embedded) {
    std::vector<BuiltinFile> out;
    for (const EmbeddedFile& f : embedded) {
        if (!f.name.starts_with(kStaticDir)) continue;
        std::string_view name = f.name.substr(kStaticDir.size());
        out.push_back({"/" + std::string(name), std::string(contentTypeOf(name)), shareBytes(std::string(f.data))});
    }
    return out;
}

Response serveBuiltinFile(const Request& req, const std::shared_ptr<const SharedBytes>& file,
                          std::string_view contentType) {
    const std::string_view data = file->plain();
    Response r;
    // Revalidated on every use: a new build of the service may change the
    // file behind the same name, and a 304 costs next to nothing. The whole
    // file goes out plain or gzip, each form with its own tag (the session
    // sets it); a range is of the plain bytes and carries their tag.
    r.headers = {{"Accept-Ranges", "bytes"}, {"Content-Type", std::string(contentType)}, {"Cache-Control", "no-cache"}};
    auto range = req.header("Range");
    // A range only of the bytes the client has: If-Range names them by their
    // tag (strong comparison); anything else gets the whole file.
    auto ifRange = req.header("If-Range");
    if (range && (!ifRange || *ifRange == file->etag())) {
        ByteRange br{};
        switch (parseRange(*range, data.size(), br)) {
            case RangeKind::one:
                r.status = 206;
                r.setHeader("ETag", file->etag());
                r.setHeader("Content-Range", "bytes " + std::to_string(br.first) + "-" + std::to_string(br.last) + "/" +
                                                 std::to_string(data.size()));
                r.body = shareBytes(std::string(data.substr(br.first, br.last - br.first + 1)), 1);
                return r;
            case RangeKind::unsatisfiable: {
                Response e = textError(416, "invalid range: failed to overlap");
                e.setHeader("Content-Range", "bytes */" + std::to_string(data.size()));
                return e;
            }
            case RangeKind::none: break;
        }
    }
    r.body = file;
    return r;
}

}  // namespace vorlane
