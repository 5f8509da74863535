#pragma once
// The Content-Security-Policy of the pages. Page data travels in JSON data
// blocks (<script type="application/json">), never as code, so the only
// inline code is the shell's own, the same on every page: its hashes are
// known once the templates are parsed, and a fragment swapped into a page
// runs under that page's policy without needing hashes of its own.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "web/libraries.hpp"

namespace vorlane {

struct InlineCode {
    bool style = false;     // a <style> element; else an inline <script>
    std::string_view text;  // the element's text, as the browser hashes it
};

// The inline scripts (no src, not a data block) and <style> elements of an
// HTML text, in order.
std::vector<InlineCode> inlineCode(std::string_view html);

// "'sha256-<base64>'", the source expression naming one inline text.
std::string hashSource(std::string_view text);

// The policy allowing the pinned libraries where the assets take them from
// (only 'self' when the service serves them), the service's own files, the
// map tiles and exactly the inline code of the given template texts. Fails when
// inline code holds a template tag: its text, and so its hash, would then
// change from page to page.
Result<std::string> pagePolicy(std::span<const std::string_view> templateTexts, const PageAssets& assets);

}  // namespace vorlane
