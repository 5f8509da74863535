#pragma once
// The parsed template set and the rendering the page handlers share.
//
// Two kinds of text reach a page without passing through the engine's
// string handling, both by splicing into the rendered skeleton:
//  - a partial ({{> map-content}}): the engine only sees a slot marker,
//    and the named template (parsed once at load) is rendered in its place
//    with the whole page record, wherever the tag stands;
//  - trusted script text (the JSON the page embeds): the record holds
//    verbatimSlot(i) where the template writes {{{Field}}}, and the i-th
//    verbatim text is appended there as is, so a 600 kB station list is
//    copied once, straight into the response body.
// Escaped values can hold no '<' (only trusted fields are written with
// {{{...}}}), and load refuses templates whose own text holds the marker
// prefix, so a marker in the skeleton is always ours.
#include <kainjow/mustache.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "http/message.hpp"
#include "web/libraries.hpp"

namespace vorlane {

using TemplateData = kainjow::mustache::data;

struct Templates {
    // Tells the per-thread copies of one set from those of another.
    std::uint64_t id = 0;
    // Every file by base name ("layout.html") and every block by its name.
    std::map<std::string, kainjow::mustache::mustache, std::less<>> byName;
    // Partial name -> its slot marker, handed to the engine instead of text.
    std::map<std::string, TemplateData, std::less<>> partialSlots;
    // {"cdn": the pinned library addresses, "tileUrl": a tile server of
    // one's own when set}, beneath every record.
    TemplateData cdn;
    // The Content-Security-Policy of every page made from this set.
    std::string contentPolicy;
};

// Every template built into the executable, with the libraries and tiles
// of `assets` ("parse templates: ..." on failure).
Result<std::shared_ptr<const Templates>> loadTemplates(const PageAssets& assets);

struct TemplateSource {
    std::string name;  // base name: "layout.html"
    std::string_view text;
};

// Builds the set from the given files, in the given order. A file may define
// blocks as "{{!block NAME}}" ... "{{!end NAME}}", each becoming the template
// NAME; such a file holds only whitespace outside its blocks.
Result<std::shared_ptr<const Templates>> parseTemplates(std::span<const TemplateSource> files,
                                                        const PageAssets& assets = {});

// The slot a trusted field holds in the record (written with {{{...}}}).
std::string verbatimSlot(std::size_t index);

// Each page's document title, also carried by its content's root so that a
// partial navigation can set it.
inline constexpr std::string_view kSiteName = "Vorlane Québec";
inline constexpr std::string_view kMapTitle = "Carte des prix — Vorlane Québec";
inline constexpr std::string_view kStatsTitle = "Statistiques des prix — Vorlane Québec";
// "<subject> — Vorlane Québec"
std::string pageTitle(std::string_view subject);

// The base of every page record: Page, its Title and the flags the layout tests.
TemplateData pageRecord(std::string_view page);

// Renders template `name` with `data`; verbatim[i] replaces verbatimSlot(i).
Result<std::string> renderToString(const Templates& tmpl, std::string_view name, const TemplateData& data,
                                   std::span<const std::string_view> verbatim = {});

// The HTML answer of a page route; a failure is logged ("template %q: %v")
// and answered with the plain-text 500 "internal server error". The page is
// built whole before it is sent, so the 500 never follows a partial page.
Response renderTemplate(const Templates& tmpl, std::string_view name, const TemplateData& data,
                        std::span<const std::string_view> verbatim = {});
// 200 with text/html and the set's policy.
Response pageReply(const Templates& tmpl, std::shared_ptr<const SharedBytes> html);
// The logged 500 of a page whose rendering failed.
Response renderFailure(std::string_view name, const Error& err);

// Go's %q: double quotes, backslash escapes for quotes, controls, bad bytes.
std::string quoteText(std::string_view s);

}  // namespace vorlane
