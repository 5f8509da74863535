#include "web/templates.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

#include "common/embedded.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "http/reply.hpp"
#include "web/cdn.hpp"
#include "web/page_policy.hpp"

namespace vorlane {

// Block convention (mustache has no named blocks): inside a template file,
//   {{!block NAME}}
//   ...the block's template...
//   {{!end NAME}}
// defines the template NAME. Both markers are mustache comments, so the file
// stays valid mustache as a whole; a file with blocks holds nothing but
// whitespace outside them, and a newline right after the opening marker
// belongs to the marker.

namespace {

namespace mustache = kainjow::mustache;

constexpr std::string_view kTemplateDir = "templates/";
constexpr std::string_view kSlotPrefix = "<!--vq:";
constexpr std::string_view kSlotEnd = "-->";
constexpr int kMaxNesting = 8;

std::atomic<std::uint64_t> nextSetId{1};

bool isBlank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

struct Block {
    std::string name;
    std::string_view text;
};

// Splits out the "{{!block NAME}}...{{!end NAME}}" sections of one file.
Result<std::vector<Block>> findBlocks(std::string_view file, std::string_view text) {
    constexpr std::string_view open = "{{!block ";
    std::vector<Block> blocks;
    std::string outside;
    std::size_t pos = 0;
    for (;;) {
        std::size_t start = text.find(open, pos);
        if (start == std::string_view::npos) {
            outside.append(text.substr(pos));
            break;
        }
        outside.append(text.substr(pos, start - pos));
        std::size_t nameEnd = text.find("}}", start);
        if (nameEnd == std::string_view::npos) return Error{std::string(file) + ": unclosed block marker"};
        std::string name(text.substr(start + open.size(), nameEnd - start - open.size()));
        if (name.empty() || name.find_first_of(" \t\n{}") != std::string::npos)
            return Error{std::string(file) + ": bad block name \"" + name + "\""};
        std::size_t bodyStart = nameEnd + 2;
        if (text.substr(bodyStart, 2) == "\r\n")
            bodyStart += 2;
        else if (text.substr(bodyStart, 1) == "\n")
            bodyStart += 1;
        const std::string close = "{{!end " + name + "}}";
        std::size_t bodyEnd = text.find(close, bodyStart);
        if (bodyEnd == std::string_view::npos)
            return Error{std::string(file) + ": block \"" + name + "\" has no " + close};
        blocks.push_back(Block{std::move(name), text.substr(bodyStart, bodyEnd - bodyStart)});
        pos = bodyEnd + close.size();
    }
    if (!blocks.empty() && !isBlank(outside)) return Error{std::string(file) + ": text outside its blocks"};
    return blocks;
}

// The names that "{{> name}}" tags of a source refer to.
std::vector<std::string> partialNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = text.find("{{>", pos)) != std::string_view::npos) {
        std::size_t end = text.find("}}", pos);
        if (end == std::string_view::npos) break;
        std::string_view name = text.substr(pos + 3, end - pos - 3);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        names.emplace_back(name);
        pos = end + 2;
    }
    return names;
}

TemplateData cdnData(const PageAssets& assets) {
    TemplateData cdn{TemplateData::type::object};
    for (std::size_t i = 0; i < std::size(kCdnAssets); ++i) {
        const CdnAsset& a = kCdnAssets[i];
        TemplateData entry{TemplateData::type::object};
        entry.set("href", i < assets.hrefs.size() ? assets.hrefs[i] : std::string());
        entry.set("integrity", std::string(a.integrity));
        cdn.set(std::string(a.key), entry);
    }
    TemplateData root{TemplateData::type::object};
    root.set("cdn", cdn);
    if (!assets.tileUrl.empty()) root.set("tileUrl", assets.tileUrl);
    TemplateData origins{TemplateData::type::list};
    for (const std::string& o : assets.tileOrigins) origins.push_back(o);
    root.set("tileOrigins", origins);
    return root;
}

std::string partialSlot(std::string_view name) {
    std::string s(kSlotPrefix);
    s.append("p:").append(name).append(kSlotEnd);
    return s;
}

// The engine's context, with partials resolved to slot markers.
class SlotContext : public mustache::context<std::string> {
public:
    explicit SlotContext(const Templates& t) : t_(t) {}
    const TemplateData* get_partial(const std::string& name) const override {
        auto it = t_.partialSlots.find(name);
        return it == t_.partialSlots.end() ? nullptr : &it->second;
    }

private:
    const Templates& t_;
};

struct AppendSink {
    std::string& out;
    AppendSink& operator<<(const std::string& s) {
        out.append(s);
        return *this;
    }
};

// The engine writes its error text into the template object when a render
// fails, so each thread renders its own copy of the parsed set, made once;
// a copy that failed is dropped and made again on the next use.
mustache::mustache* threadCopy(const Templates& t, std::string_view name) {
    thread_local std::uint64_t cachedId = 0;
    thread_local std::map<std::string, mustache::mustache, std::less<>> copies;
    if (cachedId != t.id) {
        copies.clear();
        cachedId = t.id;
    }
    auto it = copies.find(name);
    if (it != copies.end() && it->second.is_valid()) return &it->second;
    if (it != copies.end()) copies.erase(it);
    auto src = t.byName.find(name);
    if (src == t.byName.end()) return nullptr;
    return &copies.emplace(std::string(name), src->second).first->second;
}

Status renderInto(std::string& out, const Templates& t, std::string_view name, const TemplateData& data,
                  std::span<const std::string_view> verbatim, int depth) {
    if (depth > kMaxNesting) return Error{"partials nested too deep"};
    mustache::mustache* tmpl = threadCopy(t, name);
    if (!tmpl) return Error{"no such template " + quoteText(name)};

    std::string skeleton;
    SlotContext ctx(t);
    ctx.push(&t.cdn);
    ctx.push(&data);
    AppendSink sink{skeleton};
    tmpl->render(ctx, sink);
    if (!tmpl->is_valid()) return Error{tmpl->error_message()};

    std::size_t pos = 0;
    for (;;) {
        std::size_t slot = skeleton.find(kSlotPrefix, pos);
        if (slot == std::string::npos) break;
        out.append(skeleton, pos, slot - pos);
        std::size_t bodyStart = slot + kSlotPrefix.size();
        std::size_t end = skeleton.find(kSlotEnd, bodyStart);
        if (end == std::string::npos) return Error{"broken slot marker"};
        std::string_view body(skeleton.data() + bodyStart, end - bodyStart);
        if (body.starts_with("p:")) {
            Status st = renderInto(out, t, body.substr(2), data, verbatim, depth + 1);
            if (!st) return st;
        } else if (body.starts_with("v:")) {
            std::size_t index = 0;
            for (char c : body.substr(2)) index = index * 10 + static_cast<std::size_t>(c - '0');
            if (index >= verbatim.size()) return Error{"missing verbatim text " + std::to_string(index)};
            out.append(verbatim[index]);
        } else {
            return Error{"broken slot marker"};
        }
        pos = end + kSlotEnd.size();
    }
    out.append(skeleton, pos, std::string::npos);
    return {};
}

}  // namespace

std::string verbatimSlot(std::size_t index) {
    std::string s(kSlotPrefix);
    s.append("v:").append(std::to_string(index)).append(kSlotEnd);
    return s;
}

std::string pageTitle(std::string_view subject) { return std::string(subject) + " — " + std::string(kSiteName); }

TemplateData pageRecord(std::string_view page) {
    TemplateData d{TemplateData::type::object};
    d.set("Page", std::string(page));
    d.set("isMap", page == "map");
    d.set("isStats", page == "stats");
    d.set("isStation", page == "station");
    // The station page names its station; until then every page has its own.
    d.set("Title", page == "map"     ? std::string(kMapTitle)
                   : page == "stats" ? std::string(kStatsTitle)
                                     : std::string(kSiteName));
    return d;
}

Result<std::shared_ptr<const Templates>> parseTemplates(std::span<const TemplateSource> files,
                                                        const PageAssets& assets) {
    auto set = std::make_shared<Templates>();
    set->id = nextSetId.fetch_add(1);
    set->cdn = cdnData(assets);

    std::vector<std::pair<std::string, std::string_view>> sources;
    std::vector<std::string_view> texts;
    for (const TemplateSource& f : files) {
        texts.push_back(f.text);
        auto blocks = findBlocks(f.name, f.text);
        if (!blocks) return wrapError("parse templates", blocks.error());
        sources.emplace_back(f.name, f.text);
        for (Block& b : *blocks) sources.emplace_back(std::move(b.name), b.text);
    }
    for (const auto& [name, text] : sources) {
        if (text.find(kSlotPrefix) != std::string_view::npos)
            return Error{"parse templates: " + name + ": holds the reserved text " + std::string(kSlotPrefix)};
        if (set->byName.contains(name)) return Error{"parse templates: template " + quoteText(name) + " defined twice"};
        mustache::mustache parsed{std::string(text)};
        if (!parsed.is_valid()) return Error{"parse templates: " + name + ": " + parsed.error_message()};
        set->byName.emplace(name, std::move(parsed));
        set->partialSlots.emplace(name, TemplateData(partialSlot(name)));
    }
    auto policy = pagePolicy(texts, assets);
    if (!policy) return wrapError("parse templates", policy.error());
    set->contentPolicy = std::move(policy).value();
    // An unknown partial would silently render nothing; refuse it up front.
    for (const auto& [name, text] : sources)
        for (const std::string& partial : partialNames(text))
            if (!set->byName.contains(partial))
                return Error{"parse templates: " + name + ": no template " + quoteText(partial)};
    return std::shared_ptr<const Templates>(std::move(set));
}

Result<std::shared_ptr<const Templates>> loadTemplates(const PageAssets& assets) {
    try {
        // Every templates/*.html built into the executable, in name order.
        std::vector<TemplateSource> files;
        for (const EmbeddedFile& f : embeddedFiles()) {
            if (!f.name.starts_with(kTemplateDir) || !f.name.ends_with(".html")) continue;
            std::string_view base = f.name.substr(kTemplateDir.size());
            if (base.find('/') != std::string_view::npos) continue;
            files.push_back(TemplateSource{std::string(base), f.data});
        }
        std::sort(files.begin(), files.end(),
                  [](const TemplateSource& a, const TemplateSource& b) { return a.name < b.name; });
        return parseTemplates(files, assets);
    } catch (const std::exception& e) {
        return Error{std::string("parse templates: ") + e.what()};
    }
}

Result<std::string> renderToString(const Templates& tmpl, std::string_view name, const TemplateData& data,
                                   std::span<const std::string_view> verbatim) {
    try {
        std::size_t big = 0;
        for (std::string_view v : verbatim) big += v.size();
        std::string out;
        out.reserve(big + 32 * 1024);
        Status st = renderInto(out, tmpl, name, data, verbatim, 0);
        if (!st) return st.error();
        return out;
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

Response renderFailure(std::string_view name, const Error& err) {
    logLine("template " + quoteText(name) + ": " + err.message);
    return textError(500, "internal server error");
}

Response renderTemplate(const Templates& tmpl, std::string_view name, const TemplateData& data,
                        std::span<const std::string_view> verbatim) {
    auto html = renderToString(tmpl, name, data, verbatim);
    if (!html) return renderFailure(name, html.error());
    return pageReply(tmpl, shareBytes(std::move(html).value()));
}

Response pageReply(const Templates& tmpl, std::shared_ptr<const SharedBytes> html) {
    Response r = sharedReply("text/html; charset=utf-8", std::move(html));
    r.headers.emplace_back("Content-Security-Policy", tmpl.contentPolicy);
    return r;
}

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = utf8SequenceLength(s, i);
        if (c >= 0x80 && len > 1) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace vorlane
