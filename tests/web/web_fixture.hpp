#pragma once
// Shared pieces of the page tests: the embedded template set, requests, a
// database in a temporary directory with a side connection for arranging rows.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "store/db.hpp"
#include "support/temp_db.hpp"
#include "web/html_check.hpp"
#include "web/templates.hpp"

namespace vorlane {

// The template set of the given library settings (the service's default:
// libraries served by the service, OpenStreetMap's tiles).
inline std::shared_ptr<const Templates> templatesFor(const PageSettings& settings) {
    auto assets = pageAssets(settings);
    if (!assets) {
        ADD_FAILURE() << assets.error().message;
        std::abort();
    }
    auto t = loadTemplates(*assets);
    if (!t) {
        ADD_FAILURE() << t.error().message;
        std::abort();
    }
    return *t;
}

inline const Templates& embeddedTemplates() {
    static const std::shared_ptr<const Templates> set = templatesFor({});
    return *set;
}

inline Request makeRequest(std::string path, std::string query = "",
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.query = std::move(query);
    r.target = r.path + (r.query.empty() ? "" : "?" + r.query);
    r.headers = std::move(headers);
    return r;
}

inline Request htmxRequest(std::string path, std::string query = "") {
    return makeRequest(std::move(path), std::move(query), {{"HX-Request", "true"}});
}

inline std::string bodyOf(const Response& r) { return std::string(r.bodyView()); }

inline std::string contentType(const Response& r) { return std::string(r.header("Content-Type").value_or("")); }

// The text of the first inline script whose body contains `marker`.
inline std::string scriptWith(const HtmlDoc& doc, std::string_view marker) {
    for (const HtmlNode* s : doc.all("script"))
        if (s->text().find(marker) != std::string::npos) return s->text();
    return {};
}

// The text of the JSON data block <script type="application/json" id=…>;
// empty when there is none or the element is not such a block.
inline std::string dataBlock(const HtmlDoc& doc, std::string_view id) {
    const HtmlNode* s = doc.one("script#" + std::string(id));
    if (!s || s->attr("type") != "application/json") return {};
    return s->text();
}

// What stands between `from` and `to` in s (empty when either is missing).
inline std::string between(const std::string& s, std::string_view from, std::string_view to) {
    std::size_t a = s.find(from);
    if (a == std::string::npos) return {};
    a += from.size();
    std::size_t b = s.find(to, a);
    if (b == std::string::npos) return {};
    return s.substr(a, b - a);
}

// Element children of a node, as their tags with #id / .class for reading.
inline std::vector<std::string> childSummary(const HtmlNode& n) {
    std::vector<std::string> out;
    for (const HtmlNode* k : n.elements()) {
        std::string s = k->tag;
        if (auto id = k->attr("id")) s += "#" + *id;
        out.push_back(s);
    }
    return out;
}

}  // namespace vorlane
