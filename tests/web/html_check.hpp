#pragma once
// A small tolerant HTML reader for tests: builds an element tree, decodes
// entities in text and attribute values, keeps script and style bodies raw,
// and notes structural problems (stray or unclosed tags) instead of failing.
// Elements are found with a tiny selector language: compounds of tag, #id,
// .class, [attr] and [attr=value] (value unquoted or in double quotes),
// separated by spaces for "descendant of".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlane {

struct HtmlNode {
    std::string tag;   // lower case; "#text" for text, "" for the document
    std::string data;  // text of a "#text" node (decoded, or raw inside script/style)
    std::vector<std::pair<std::string, std::string>> attrs;  // in source order
    std::vector<std::unique_ptr<HtmlNode>> kids;
    const HtmlNode* parent = nullptr;

    bool isElement() const { return !tag.empty() && tag != "#text"; }
    std::optional<std::string> attr(std::string_view name) const;
    bool has(std::string_view name) const { return attr(name).has_value(); }
    bool hasClass(std::string_view cls) const;
    std::vector<std::string> classes() const;
    // Every descendant text joined, as the browser's textContent.
    std::string text() const;
    // Child elements, in order.
    std::vector<const HtmlNode*> elements() const;
};

class HtmlDoc {
public:
    explicit HtmlDoc(std::string_view html);

    const HtmlNode& root() const { return *root_; }
    // Matches in document order.
    std::vector<const HtmlNode*> all(std::string_view selector) const;
    std::vector<const HtmlNode*> all(const HtmlNode& under, std::string_view selector) const;
    // The single match, or null when there is none or more than one.
    const HtmlNode* one(std::string_view selector) const;
    const HtmlNode* one(const HtmlNode& under, std::string_view selector) const;
    std::size_t count(std::string_view selector) const { return all(selector).size(); }
    // Ids that occur more than once.
    std::vector<std::string> duplicateIds() const;
    // Stray end tags, end tags that closed others implicitly, unclosed elements.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::unique_ptr<HtmlNode> root_;
    std::vector<std::string> problems_;
};

// Entity decoding as the tree uses it (&amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xH;).
std::string decodeEntities(std::string_view s);

}  // namespace vorlane
