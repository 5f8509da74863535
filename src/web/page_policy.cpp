#include "web/page_policy.hpp"

#include <algorithm>
#include <cctype>

#include "common/digest.hpp"
#include "web/cdn.hpp"

namespace vorlane {

namespace {

bool sameLetters(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

std::size_t findNoCase(std::string_view s, std::string_view what, std::size_t from) {
    if (from > s.size()) return std::string_view::npos;
    auto it =
        std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), what.begin(), what.end(), sameLetters);
    return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
}

// The value of attribute `name` in an opening tag's text, if it is there.
std::string_view attribute(std::string_view tag, std::string_view name, bool& present) {
    present = false;
    for (std::size_t pos = 0; (pos = findNoCase(tag, name, pos)) != std::string_view::npos; pos += name.size()) {
        const std::size_t end = pos + name.size();
        const bool startsWord = pos > 0 && std::isspace(static_cast<unsigned char>(tag[pos - 1]));
        const bool endsWord = end == tag.size() || tag[end] == '=' || tag[end] == '>' || tag[end] == '/' ||
                              std::isspace(static_cast<unsigned char>(tag[end]));
        if (!startsWord || !endsWord) continue;
        present = true;
        if (end >= tag.size() || tag[end] != '=') return {};
        std::size_t v = end + 1;
        if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
            const std::size_t close = tag.find(tag[v], v + 1);
            return close == std::string_view::npos ? tag.substr(v + 1) : tag.substr(v + 1, close - v - 1);
        }
        const std::size_t stop = tag.find_first_of(" \t\n>", v);
        return tag.substr(v, stop == std::string_view::npos ? std::string_view::npos : stop - v);
    }
    return {};
}

// Scripts the browser runs: no type, or a JavaScript one.
bool isCode(std::string_view openTag) {
    bool hasSrc = false, hasType = false;
    attribute(openTag, "src", hasSrc);
    if (hasSrc) return false;
    std::string type(attribute(openTag, "type", hasType));
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return !hasType || type.empty() || type == "module" || type == "text/javascript" ||
           type == "application/javascript";
}

// The CDN addresses of the libraries of one kind; none when the service
// serves them ('self' covers those).
std::string sources(const PageAssets& assets, std::string_view suffix) {
    std::string out;
    if (!assets.fromCdn) return out;
    for (const CdnAsset& a : kCdnAssets)
        if (a.path.ends_with(suffix)) out.append(" ").append(cdnHref(a));
    return out;
}

}  // namespace

std::vector<InlineCode> inlineCode(std::string_view html) {
    std::vector<InlineCode> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t script = findNoCase(html, "<script", pos), style = findNoCase(html, "<style", pos);
        const std::size_t open = std::min(script, style);
        if (open == std::string_view::npos) break;
        const bool isStyle = open == style;
        const std::string_view name = isStyle ? "style" : "script";
        const std::size_t after = open + 1 + name.size();
        // "<scripts" or "<styled" is another element.
        if (after < html.size() && std::isalnum(static_cast<unsigned char>(html[after]))) {
            pos = after;
            continue;
        }
        const std::size_t tagEnd = html.find('>', after);
        if (tagEnd == std::string_view::npos) break;
        const std::size_t close = findNoCase(html, std::string("</") + std::string(name), tagEnd + 1);
        const std::size_t textEnd = close == std::string_view::npos ? html.size() : close;
        if (isStyle || isCode(html.substr(open, tagEnd - open)))
            out.push_back(InlineCode{isStyle, html.substr(tagEnd + 1, textEnd - tagEnd - 1)});
        pos = textEnd;
    }
    return out;
}

std::string hashSource(std::string_view text) {
    const Sha256 d = sha256(text);
    return "'sha256-" + base64(d.data(), d.size()) + "'";
}

Result<std::string> pagePolicy(std::span<const std::string_view> templateTexts, const PageAssets& assets) {
    std::string scriptHashes, styleHashes;
    for (std::string_view text : templateTexts) {
        for (const InlineCode& code : inlineCode(text)) {
            if (code.text.find("{{") != std::string_view::npos)
                return Error{std::string("page policy: inline ") + (code.style ? "style" : "script") +
                             " holds a template tag: " + std::string(code.text.substr(0, 60))};
            std::string& hashes = code.style ? styleHashes : scriptHashes;
            const std::string source = hashSource(code.text);
            if (hashes.find(source) == std::string::npos) hashes.append(" ").append(source);
        }
    }
    const std::string css = assets.fromCdn ? sources(assets, ".css") : std::string(" 'self'");
    std::string tiles;
    for (const std::string& origin : assets.tileOrigins) tiles.append(" ").append(origin);
    // style-src is for browsers without the -elem/-attr pair, which take
    // precedence where known. Style attributes stay allowed: the pages' own
    // markup has them, and so do the marker icons, pop-ups and result rows
    // that map.js and Leaflet write as HTML (each station's colour), and
    // the fragments htmx swaps in. The one worker (/sw.js: alerts, the
    // offline copy) and the app manifest are the service's own.
    return "default-src 'none'; script-src 'self'" + sources(assets, ".js") + scriptHashes + "; style-src" + css +
           " 'unsafe-inline'; style-src-elem" + css + styleHashes +
           "; style-src-attr 'unsafe-inline'; img-src 'self' data:" + tiles +
           "; connect-src 'self'; worker-src 'self'; manifest-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
           "object-src 'none'; form-action 'self'";
}

}  // namespace vorlane
