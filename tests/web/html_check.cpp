/*
 * Turns HTML text into a tree of nodes and answers selector queries over it. The constructor makes
 * one pass from left to right with a stack of open elements, hangs each new node under the top one
 * and lists structural problems instead of stopping. A query parses its selector into compounds,
 * walks the tree in document order and tests each node from the last compound back through its
 * ancestors. Tag and attribute names are lowered both in the tree and in selectors, so plain
 * string comparison is enough. The document owns the nodes it hands out, so the pointers must not
 * outlive it.
 */
#include "web/html_check.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

namespace vorlane {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The cast matters for bytes above 0x7F, as in UTF-8 text: tolower is undefined for negative
// values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// These elements have no end tag. If the constructor pushed one on its stack, all that follows
// would become its children. The tag must already be lower case.
bool isVoid(const std::string& tag) {
    static const char* const kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                        "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}

bool isRawText(const std::string& tag) { return tag == "script" || tag == "style"; }

// The caller keeps cp at 0x10FFFF or below, which fits in four bytes. For example 0xE9 takes the
// two-byte branch: 0xC0 | 3 gives C3, then 0x80 | 0x29 gives A9.
void appendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One compound of a selector: tag, #id, .class..., [attr] / [attr=value]...
struct Compound {
    // Empty means no condition, so ".active" matches an element of whatever tag or id.
    std::string tag, id;
    std::vector<std::string> classes;
    // nullopt asks just that the attribute is present; a string, even an empty one, must equal its
    // value.
    std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
};

// Gives one compound per space-separated part, in source order: "#topnav a[aria-current=page]"
// becomes an id compound followed by a tag compound with one attribute.
std::vector<Compound> parseSelector(std::string_view sel) {
    std::vector<Compound> out;
    std::size_t i = 0;
    auto word = [&](std::string_view stops) {
        std::size_t start = i;
        while (i < sel.size() && !isSpace(sel[i]) && stops.find(sel[i]) == std::string_view::npos) ++i;
        return std::string(sel.substr(start, i - start));
    };
    while (i < sel.size()) {
        while (i < sel.size() && isSpace(sel[i])) ++i;
        // Without this, trailing spaces would add a compound with no conditions, which matches
        // every element.
        if (i >= sel.size()) break;
        Compound c;
        while (i < sel.size() && !isSpace(sel[i])) {
            char ch = sel[i];
            if (ch == '#') {
                ++i;
                c.id = word("#.[");
            } else if (ch == '.') {
                ++i;
                c.classes.push_back(word("#.["));
            } else if (ch == '[') {
                ++i;
                std::size_t close = sel.find(']', i);
                // The search is for the bracket, so spaces inside it belong to the value. With no
                // closing bracket, close - i is huge and substr cuts it to the rest of the
                // selector.
                std::string_view inside = sel.substr(i, close - i);
                i = close == std::string_view::npos ? sel.size() : close + 1;
                std::size_t eq = inside.find('=');
                if (eq == std::string_view::npos) {
                    c.attrs.emplace_back(lower(inside), std::nullopt);
                } else {
                    std::string_view v = inside.substr(eq + 1);
                    // The size check keeps a lone quote from counting as both the opening and the
                    // closing one.
                    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                    c.attrs.emplace_back(lower(inside.substr(0, eq)), std::string(v));
                }
            } else {
                c.tag = lower(word("#.["));
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

bool matches(const HtmlNode& n, const Compound& c) {
    if (!n.isElement()) return false;
    if (!c.tag.empty() && n.tag != c.tag) return false;
    // A missing id compares unequal to a string, so it needs no check of its own.
    if (!c.id.empty() && n.attr("id") != c.id) return false;
    for (const auto& cls : c.classes)
        if (!n.hasClass(cls)) return false;
    for (const auto& [name, value] : c.attrs) {
        auto v = n.attr(name);
        if (!v || (value && *v != *value)) return false;
    }
    return true;
}

// Right to left: the node matches the last compound, some ancestor the rest.
bool matchesChain(const HtmlNode& n, const std::vector<Compound>& chain, std::size_t last, const HtmlNode* stop) {
    if (!matches(n, chain[last])) return false;
    if (last == 0) return true;
    // Climbs through the ancestors, not just to the parent, so a space means "at whatever depth".
    // The climb ends before stop, which itself is not tested.
    for (const HtmlNode* a = n.parent; a && a != stop; a = a->parent)
        if (matchesChain(*a, chain, last - 1, stop)) return true;
    return false;
}

// Visits a node before its children, which gives document order. The starting node is not visited.
void walk(const HtmlNode& n, const std::function<void(const HtmlNode&)>& f) {
    for (const auto& k : n.kids) {
        f(*k);
        walk(*k, f);
    }
}

}  // namespace

// Whatever is not recognised stays as written: the '&' is copied and the scan goes on with the
// next character. So "a & b" and "&bogus;" come out unchanged, while "&#233;" becomes two UTF-8
// bytes.
std::string decodeEntities(std::string_view s) {
    static const std::map<std::string, std::string, std::less<>> kNamed = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        std::size_t semi = s.find(';', i);
        // At most nine characters may stand between '&' and ';', enough for "#x10FFFF". A
        // semicolon further on is taken as ordinary text.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += '&';
            continue;
        }
        std::string_view name = s.substr(i + 1, semi - i - 1);
        if (!name.empty() && name[0] == '#') {
            bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            // The whole of digits must have been read, so "&#12a;" is left alone, as are zero and
            // values past the last Unicode code point.
            if (!digits.empty() && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF) {
                appendUtf8(out, cp);
                // The loop's own ++i then steps over the semicolon.
                i = semi;
                continue;
            }
        } else if (auto it = kNamed.find(name); it != kNamed.end()) {
            out += it->second;
            i = semi;
            continue;
        }
        out += '&';
    }
    return out;
}

std::optional<std::string> HtmlNode::attr(std::string_view name) const {
    for (const auto& [k, v] : attrs)
        if (k == name) return v;
    return std::nullopt;
}

// A missing class attribute reads as an empty string and gives an empty list.
std::vector<std::string> HtmlNode::classes() const {
    std::vector<std::string> out;
    std::string c = attr("class").value_or("");
    std::size_t i = 0;
    while (i < c.size()) {
        while (i < c.size() && isSpace(c[i])) ++i;
        std::size_t start = i;
        while (i < c.size() && !isSpace(c[i])) ++i;
        if (i > start) out.push_back(c.substr(start, i - start));
    }
    return out;
}

// Compares whole names: an element with "fuel-btn" does not have the class "fuel".
bool HtmlNode::hasClass(std::string_view cls) const {
    auto all = classes();
    return std::find(all.begin(), all.end(), cls) != all.end();
}

std::string HtmlNode::text() const {
    if (tag == "#text") return data;
    std::string out;
    for (const auto& k : kids) out += k->text();
    return out;
}

std::vector<const HtmlNode*> HtmlNode::elements() const {
    std::vector<const HtmlNode*> out;
    for (const auto& k : kids)
        if (k->isElement()) out.push_back(k.get());
    return out;
}

// The root sits at the bottom of the open stack and is never popped, so open.back() is valid
// throughout. textStart marks the start of text not yet stored; each branch that consumes markup
// flushes up to i first and then moves textStart past the markup.
HtmlDoc::HtmlDoc(std::string_view html) : root_(std::make_unique<HtmlNode>()) {
    std::vector<HtmlNode*> open{root_.get()};
    auto addText = [&](std::string text) {
        if (text.empty()) return;
        auto n = std::make_unique<HtmlNode>();
        n->tag = "#text";
        n->data = std::move(text);
        n->parent = open.back();
        open.back()->kids.push_back(std::move(n));
    };

    std::size_t i = 0, textStart = 0;
    auto flushText = [&](std::size_t end) {
        if (end > textStart) addText(decodeEntities(html.substr(textStart, end - textStart)));
    };
    while (i < html.size()) {
        if (html[i] != '<') {
            ++i;
            continue;
        }
        // Must come before the "<!" test, which would match too and end the comment at the first
        // '>' inside it.
        if (html.substr(i, 4) == "<!--") {
            flushText(i);
            std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            textStart = i;
            continue;
        }
        if (html.substr(i, 2) == "<!" || html.substr(i, 2) == "<?") {
            flushText(i);
            std::size_t end = html.find('>', i);
            i = end == std::string_view::npos ? html.size() : end + 1;
            textStart = i;
            continue;
        }
        // A "</" with no letter after it falls through to the last line of the loop and stays
        // text.
        if (html.substr(i, 2) == "</" && i + 2 < html.size() && std::isalpha(static_cast<unsigned char>(html[i + 2]))) {
            flushText(i);
            std::size_t end = html.find('>', i);
            std::string_view inner = html.substr(i + 2, (end == std::string_view::npos ? html.size() : end) - i - 2);
            std::size_t nameEnd = 0;
            while (nameEnd < inner.size() && !isSpace(inner[nameEnd]) && inner[nameEnd] != '/') ++nameEnd;
            std::string name = lower(inner.substr(0, nameEnd));
            i = end == std::string_view::npos ? html.size() : end + 1;
            textStart = i;
            // Searches from the innermost element outwards. The last reverse position is the root,
            // which is left out so that no end tag can close it.
            auto it = std::find_if(open.rbegin(), open.rend() - 1, [&](HtmlNode* n) { return n->tag == name; });
            if (it == open.rend() - 1) {
                problems_.push_back("stray </" + name + ">");
                continue;
            }
            // The index of the matched element. With root, div, p open and "</div>" read, rend() -
            // it is 2 and keep is 1: p is reported, and the resize then drops both div and p.
            std::size_t keep = static_cast<std::size_t>(open.rend() - it) - 1;
            for (std::size_t k = open.size() - 1; k > keep; --k)
                problems_.push_back("<" + open[k]->tag + "> closed by </" + name + ">");
            open.resize(keep);
            continue;
        }
        if (i + 1 < html.size() && std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
            flushText(i);
            auto el = std::make_unique<HtmlNode>();
            std::size_t p = i + 1;
            std::size_t nameStart = p;
            while (p < html.size() && !isSpace(html[p]) && html[p] != '>' && html[p] != '/') ++p;
            el->tag = lower(html.substr(nameStart, p - nameStart));
            bool selfClosing = false;
            while (p < html.size() && html[p] != '>') {
                if (isSpace(html[p])) {
                    ++p;
                    continue;
                }
                if (html[p] == '/') {
                    selfClosing = true;
                    ++p;
                    continue;
                }
                // A slash counts as self-closing just when no attribute follows it, so each
                // attribute clears the flag.
                selfClosing = false;
                std::size_t an = p;
                while (p < html.size() && !isSpace(html[p]) && html[p] != '=' && html[p] != '>' &&
                       !(html[p] == '/' && p + 1 < html.size() && html[p + 1] == '>'))
                    ++p;
                std::string name = lower(html.substr(an, p - an));
                std::string value;
                // Looks ahead past spaces for '='. p moves on only if one is found, so "hidden"
                // followed by another attribute gets an empty value and the next name is still
                // read.
                std::size_t q = p;
                while (q < html.size() && isSpace(html[q])) ++q;
                if (q < html.size() && html[q] == '=') {
                    p = q + 1;
                    while (p < html.size() && isSpace(html[p])) ++p;
                    if (p < html.size() && (html[p] == '"' || html[p] == '\'')) {
                        char quote = html[p];
                        std::size_t close = html.find(quote, p + 1);
                        // A quote that is never closed takes the rest of the input as the value.
                        if (close == std::string_view::npos) close = html.size();
                        value = decodeEntities(html.substr(p + 1, close - p - 1));
                        p = std::min(close + 1, html.size());
                    } else {
                        std::size_t vs = p;
                        while (p < html.size() && !isSpace(html[p]) && html[p] != '>') ++p;
                        value = decodeEntities(html.substr(vs, p - vs));
                    }
                }
                // The first of two attributes with the same name wins, as in browsers.
                if (!el->attr(name)) el->attrs.emplace_back(std::move(name), std::move(value));
            }
            i = std::min(p + 1, html.size());
            el->parent = open.back();
            // Taken before the move. The node stays at its place on the heap, so the pointer kept
            // in open remains good while kids grows.
            HtmlNode* node = el.get();
            open.back()->kids.push_back(std::move(el));
            if (isRawText(node->tag)) {
                // The body runs to the first "</script" (or "</style"), whatever it holds.
                std::string closeTag = "</" + node->tag;
                std::size_t end = i;
                for (;;) {
                    end = html.find("</", end);
                    if (end == std::string_view::npos || lower(html.substr(end, closeTag.size())) == closeTag) break;
                    end += 2;
                }
                if (end == std::string_view::npos) {
                    problems_.push_back("unclosed <" + node->tag + ">");
                    end = html.size();
                }
                if (end > i) {
                    auto t = std::make_unique<HtmlNode>();
                    t->tag = "#text";
                    // Stored without decoding, because entities mean nothing inside script and
                    // style.
                    t->data = std::string(html.substr(i, end - i));
                    t->parent = node;
                    node->kids.push_back(std::move(t));
                }
                std::size_t gt = end == html.size() ? end : html.find('>', end);
                i = gt == std::string_view::npos ? html.size() : gt + 1;
            } else if (!isVoid(node->tag) && !selfClosing) {
                open.push_back(node);
            }
            textStart = i;
            continue;
        }
        ++i;  // a lone '<' is text
    }
    flushText(html.size());
    // Stops before index 0, the root, and reports the innermost element first.
    for (std::size_t k = open.size() - 1; k > 0; --k) problems_.push_back("unclosed <" + open[k]->tag + ">");
}

std::vector<const HtmlNode*> HtmlDoc::all(std::string_view selector) const { return all(*root_, selector); }

std::vector<const HtmlNode*> HtmlDoc::all(const HtmlNode& under, std::string_view selector) const {
    std::vector<const HtmlNode*> out;
    auto chain = parseSelector(selector);
    // An empty chain would make chain.size() - 1 wrap around.
    if (chain.empty()) return out;
    // The node under is not a result itself, but it may match an earlier compound, since the climb
    // stops at its parent.
    walk(under, [&](const HtmlNode& n) {
        if (matchesChain(n, chain, chain.size() - 1, under.parent)) out.push_back(&n);
    });
    return out;
}

const HtmlNode* HtmlDoc::one(std::string_view selector) const { return one(*root_, selector); }

const HtmlNode* HtmlDoc::one(const HtmlNode& under, std::string_view selector) const {
    auto found = all(under, selector);
    return found.size() == 1 ? found.front() : nullptr;
}

// The map yields the ids in byte order, each once, however often it occurs.
std::vector<std::string> HtmlDoc::duplicateIds() const {
    std::map<std::string, int> seen;
    walk(*root_, [&](const HtmlNode& n) {
        if (auto id = n.attr("id")) ++seen[*id];
    });
    std::vector<std::string> out;
    for (const auto& [id, n] : seen)
        if (n > 1) out.push_back(id);
    return out;
}

}  // namespace vorlane
