#pragma once
// A page's JSON data block as a browser reads it: the text after
// <script type="application/json" id="ID"> up to the first "</script" in any
// letter case. Empty when the page has no such block.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vorlane {

inline std::string dataBlockText(std::string_view page, std::string_view id) {
    const std::string open = "<script type=\"application/json\" id=\"" + std::string(id) + "\">";
    std::size_t at = page.find(open);
    if (at == std::string_view::npos) return {};
    at += open.size();
    std::string rest(page.substr(at));
    std::string lower = rest;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return rest.substr(0, lower.find("</script"));
}

}  // namespace vorlane
