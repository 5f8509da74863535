/*
 * Tests the map page by calling its handler directly. A test publishes stations as the live
 * generation, asks for /map as a full page or as an htmx fragment, and parses the reply with
 * HtmlDoc to check its elements, its two JSON data blocks and its texts. The fixture holds the
 * database and the sources, and a test may publish again to replace what the next request sees.
 * Price changes come from rows written to the database, while the stations come from the published
 * generation.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <set>
#include <string>

#include "common/embedded.hpp"
#include "common/timefmt.hpp"
#include "http/encoding.hpp"
#include "support/map_data.hpp"
#include "support/sources.hpp"
#include "support/stations.hpp"
#include "web/map_page.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

// What the map script imports, directly or not: its parts under static/map/
// and the shared modules.
std::set<std::string> mapModules() {
    std::set<std::string> out{"/app.js", "/card.js", "/favorites.js", "/format.js", "/offline.js"};
    // A module added under static/map/ is expected without a change here, whereas a newly imported
    // shared module must be added to the list above. Dropping seven characters removes "static/",
    // so "static/map/a.js" becomes "/map/a.js".
    for (const EmbeddedFile& f : embeddedFiles())
        if (f.name.starts_with("static/map/")) out.insert("/" + std::string(f.name.substr(7)));
    return out;
}

// Takes the name first, then region and address, whereas testStation takes the address before the
// region. The price defaults to 150 for the tests that do not look at it.
Station station(std::string name, std::string region, std::string address, double regular = 150) {
    Station s = testStation(std::move(address), std::move(region), regular);
    s.Name = std::move(name);
    s.Brand = "Brand";
    return s;
}

// The stamp goes in as it is, which lets a test pass one that cannot be parsed.
std::shared_ptr<const Generation> generation(std::string lastUpdated, std::vector<Station> stations) {
    auto r = std::make_shared<StationsResponse>();
    r->LastUpdated = std::move(lastUpdated);
    r->Stations = std::move(stations);
    return makeGeneration(std::move(r));
}

class MapPage : public testing::Test {
protected:
    // sources() is called for each request, so a generation published between two calls shows in
    // the second.
    Response get(const Request& req) { return handleMapPage(readParams(req), sources()); }
    Response get() { return get(makeRequest("/map")); }

    // The two data blocks the map client reads into its globals.
    static std::pair<std::string, std::string> globals(const HtmlDoc& doc) {
        // The station block comes first and the changes second; the tests unpack the pair in that
        // order.
        return {dataBlock(doc, "map-stations"), dataBlock(doc, "map-deltas")};
    }

    // Must be declared before sources, which is built from its database and so has to be destroyed
    // first.
    TestDb tdb;
    TestSources sources{tdb.db(), embeddedTemplates()};
};

// The same content is served in two forms: wrapped in the layout for a plain request, bare for an
// htmx one.
TEST_F(MapPage, FullPageOrFragmentByHeader) {
    sources.publishLive(generation("2025-01-15T15:30:00Z", {station("A", "Laval", "1 rue A")}));
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool fragment;
    };
    // The header name is matched without regard to case, but the value must be exactly "true":
    // "True" and "1" still get the full page.
    const Case cases[] = {
        {{}, false},
        {{{"HX-Request", "True"}}, false},
        {{{"HX-Request", "1"}}, false},
        {{{"hx-request", "true"}}, true},
        {{{"HX-Request", "true"}}, true},
    };
    // The overlay, the page, its data, a preload per module of the map script,
    // its libraries for a swap over another page, the script.
    std::vector<std::string> mapContent{"div#loading", "div#page-map", "script#map-stations", "script#map-deltas"};
    // The preload links have no id, so each shows up in the summary as a bare "link", one per
    // module.
    mapContent.insert(mapContent.end(), mapModules().size(), "link");
    mapContent.push_back("template");
    mapContent.push_back("script");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "(no header)" : c.headers[0].first + ": " + c.headers[0].second);
        Response r = get(makeRequest("/map", "", c.headers));
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(contentType(r), "text/html; charset=utf-8");
        HtmlDoc doc(bodyOf(r));
        // The message is evaluated just when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
        EXPECT_TRUE(doc.duplicateIds().empty());
        EXPECT_EQ(doc.count("html"), c.fragment ? 0u : 1u);
        EXPECT_EQ(doc.count("#topnav"), c.fragment ? 0u : 1u);
        EXPECT_EQ(doc.count("head style"), c.fragment ? 0u : 1u);
        if (c.fragment) {
            // The fragment starts with the overlay and ends with the map client.
            EXPECT_EQ(childSummary(doc.root()), mapContent);
        } else {
            // In the full page the same children, in the same order, sit inside #content.
            const HtmlNode* content = doc.one("#content");
            ASSERT_TRUE(content);
            EXPECT_EQ(childSummary(*content), mapContent);
            const HtmlNode* current = doc.one("#topnav a[aria-current=page]");
            // one() gives null for two matches as well, so this also proves that a single link is
            // marked as current.
            ASSERT_TRUE(current);
            EXPECT_EQ(current->attr("id"), "nav-map");
        }
        auto scripts = doc.all("script[src=/map.js]");
        EXPECT_EQ(scripts.size(), 1u);
    }
}

// Fixes the markup as the server sends it, before the script has run: ids, order, labels,
// accessibility attributes and starting states. A change to the template that touches one of these
// has to be made here too.
TEST_F(MapPage, PageContract) {
    sources.publishLive(generation("2025-01-15T15:30:00Z", {station("A", "Laval", "1 rue A")}));
    HtmlDoc doc(bodyOf(get(htmxRequest("/map"))));

    const HtmlNode* loading = doc.one("#loading");
    // An ASSERT and not an EXPECT, since the lines below dereference the pointer.
    ASSERT_TRUE(loading);
    ASSERT_EQ(loading->elements().size(), 2u);
    EXPECT_EQ(loading->elements()[0]->attr("aria-busy"), "true");
    EXPECT_TRUE(loading->elements()[0]->kids.empty());
    EXPECT_EQ(loading->elements()[1]->tag, "span");
    EXPECT_EQ(loading->elements()[1]->text(), "Chargement des données…");

    const HtmlNode* pageMap = doc.one("#page-map");
    ASSERT_TRUE(pageMap);
    // The controls come before the map, so that the keyboard reaches them first.
    EXPECT_EQ(childSummary(*pageMap), (std::vector<std::string>{"h1", "div#search-bar", "button#filters-toggle",
                                                                "div#slider-panel", "section#results-panel", "div#map",
                                                                "div#last-updated", "p#offline-banner", "div#legend"}));
    EXPECT_EQ(pageMap->elements()[0]->text(), "Prix de l'essence au Québec");
    EXPECT_EQ(doc.one("#filters-toggle")->attr("aria-controls"), "slider-panel");
    EXPECT_EQ(doc.one("#filters-toggle")->attr("aria-expanded"), "false");
    EXPECT_TRUE(doc.one("#map")->kids.empty());
    for (const char* panel :
         {"#search-bar", "#filters-toggle", "#slider-panel", "#results-panel", "#last-updated", "#legend"})
        EXPECT_TRUE(doc.one(panel)->hasClass("map-panel")) << panel;

    const HtmlNode* panel = doc.one("#slider-panel");
    // The checks below reach into this panel by position: 0 is the fuel buttons, 2 the row of
    // group modes, 3 the slider's label. Inserting an element shifts them.
    EXPECT_EQ(childSummary(*panel),
              (std::vector<std::string>{"div", "select#region-select", "div", "label", "input#price-slider",
                                        "div#slider-value", "div#visible-count", "div#finder"}));
    EXPECT_EQ(doc.one("#region-select")->attr("aria-label"), "Région");
    // Searches under the first div alone, because the group mode buttons also have the class
    // fuel-btn and a search of the whole page would find them too.
    auto fuels = doc.all(*panel->elements()[0], "button.fuel-btn");
    ASSERT_EQ(fuels.size(), 3u);
    const std::pair<const char*, const char*> wantFuels[] = {
        {"regular", "Régulier"}, {"super", "Super"}, {"diesel", "Diesel"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fuels[i]->attr("data-fuel"), wantFuels[i].first);
        EXPECT_EQ(fuels[i]->text(), wantFuels[i].second);
        // The first button starts as the chosen one, and the class and aria-pressed must agree on
        // it.
        EXPECT_EQ(fuels[i]->hasClass("active"), i == 0);
        EXPECT_EQ(fuels[i]->attr("aria-pressed"), i == 0 ? "true" : "false");
    }
    EXPECT_TRUE(panel->elements()[0]->hasClass("fuel-btns"));

    const HtmlNode* row = panel->elements()[2];
    // Compared as an exact string, so even a change of spacing in the style fails here.
    EXPECT_EQ(row->attr("style"), "display: flex; align-items: center; gap: 6px; margin-bottom: 10px;");
    EXPECT_EQ(childSummary(*row), (std::vector<std::string>{"div#cluster-btns", "div"}));
    const HtmlNode* clusterBtns = doc.one("#cluster-btns");
    EXPECT_TRUE(clusterBtns->hasClass("fuel-btns"));
    EXPECT_EQ(clusterBtns->attr("style"), "margin-bottom: 0;");
    auto modes = doc.all("#cluster-btns button.fuel-btn.cluster-btn");
    ASSERT_EQ(modes.size(), 3u);
    const std::pair<const char*, const char*> wantModes[] = {{"min", "Min"}, {"avg", "Moy"}, {"max", "Max"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(modes[i]->attr("data-mode"), wantModes[i].first);
        EXPECT_EQ(modes[i]->text(), wantModes[i].second);
        // Here the middle button, the average, starts as the chosen one.
        EXPECT_EQ(modes[i]->hasClass("active"), i == 1);
        EXPECT_EQ(modes[i]->attr("aria-pressed"), i == 1 ? "true" : "false");
    }
    // The help is a button that shows "?" and is named in words.
    const HtmlNode* tip = row->elements()[1];
    EXPECT_TRUE(tip->hasClass("cluster-info-tip"));
    const HtmlNode* helpBtn = doc.one(".cluster-info-tip button#cluster-help-btn");
    ASSERT_TRUE(helpBtn);
    EXPECT_EQ(helpBtn->attr("aria-controls"), "cluster-help");
    EXPECT_EQ(helpBtn->attr("aria-expanded"), "false");
    EXPECT_EQ(doc.one("#cluster-help-btn [aria-hidden=true]")->text(), "?");
    EXPECT_EQ(doc.one("#cluster-help-btn .visually-hidden")->text(), "Aide : prix des groupes");
    EXPECT_EQ(doc.one("#cluster-help")->attr("role"), "tooltip");
    const HtmlNode* tooltip = doc.one(".cluster-info-tip .cluster-info-tooltip");
    ASSERT_TRUE(tooltip);
    // Lines as the browser breaks them at <br>.
    std::vector<std::string> lines{""};
    // Goes over kids and not elements(), because the text between tags is needed. Text and strong
    // nodes add to the current line and each br starts a new one, so two in a row leave an empty
    // line in the list.
    for (const auto& k : tooltip->kids) {
        if (k->tag == "br")
            lines.emplace_back();
        else
            lines.back() += k->text();
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Prix affiché sur chaque groupe de stations :", "",
                                               "Min — prix le plus bas du groupe", "Moy — prix moyen du groupe",
                                               "Max — prix le plus élevé du groupe", "",
                                               "La couleur reflète également la valeur affichée."}));
    auto bold = doc.all(*tooltip, "strong");
    ASSERT_EQ(bold.size(), 3u);
    // The three texts joined prove both which words are bold and their order.
    EXPECT_EQ(bold[0]->text() + bold[1]->text() + bold[2]->text(), "MinMoyMax");

    const HtmlNode* label = panel->elements()[3];
    EXPECT_EQ(label->tag, "label");
    EXPECT_EQ(label->attr("for"), "price-slider");
    // text() includes the nested span, so its "-" placeholder is part of the label here; the next
    // line checks the span by itself.
    EXPECT_EQ(label->text(), "Prix max : -");
    EXPECT_EQ(doc.one("label #slider-label")->text(), "-");
    const HtmlNode* slider = doc.one("#price-slider");
    EXPECT_EQ(slider->tag, "input");
    EXPECT_EQ(slider->attr("type"), "range");
    EXPECT_EQ(slider->attr("min"), "0");
    EXPECT_EQ(slider->attr("max"), "300");
    EXPECT_EQ(slider->attr("step"), "0.5");
    // The slider starts at its upper end.
    EXPECT_EQ(slider->attr("value"), "300");
    EXPECT_EQ(childSummary(*doc.one("#slider-value")),
              (std::vector<std::string>{"span#slider-min", "span#slider-max"}));
    EXPECT_EQ(doc.one("#slider-min")->text(), "-");
    EXPECT_EQ(doc.one("#slider-max")->text(), "-");
    EXPECT_TRUE(doc.one("#visible-count")->kids.empty());

    // Search, outside the folding filters; position, list and sharing.
    const HtmlNode* search = doc.one("#search-bar input#station-search");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->attr("type"), "search");
    EXPECT_EQ(search->attr("placeholder"), "Ville, adresse, code postal ou station");
    EXPECT_EQ(doc.one("label[for=station-search]")->text(), "Rechercher");
    EXPECT_EQ(doc.one("button#near-me")->text(), "Autour de moi");
    std::vector<std::string> radii;
    // An asterisk marks a selected option, so one list checks the values, their order and that 10
    // alone is preselected.
    for (const HtmlNode* o : doc.all("#near-radius option"))
        radii.push_back(*o->attr("value") + (o->has("selected") ? "*" : ""));
    EXPECT_EQ(radii, (std::vector<std::string>{"5", "10*", "25", "50"}));
    EXPECT_EQ(doc.one("button#list-toggle")->attr("aria-pressed"), "false");
    EXPECT_EQ(doc.one("button#share")->text(), "Partager");
    EXPECT_EQ(doc.one("#near-status")->attr("role"), "status");
    EXPECT_TRUE(doc.one("#near-status")->kids.empty());
    // The panel is sent hidden, with the list inside it empty.
    EXPECT_TRUE(doc.one("#results-panel")->has("hidden"));
    EXPECT_EQ(doc.one("#results-panel button#sheet-handle")->attr("aria-expanded"), "false");
    EXPECT_EQ(doc.one("#results-panel")->attr("aria-labelledby"), "results-title");
    EXPECT_EQ(doc.one("#results")->tag, "ol");
    EXPECT_TRUE(doc.one("#results")->kids.empty());

    const HtmlNode* legend = doc.one("#legend");
    EXPECT_EQ(childSummary(*legend), (std::vector<std::string>{"h2#legend-title", "div", "div", "div#map-stats"}));
    EXPECT_EQ(doc.one("#legend-title")->text(), "Prix régulier (¢/L)");
    EXPECT_TRUE(legend->elements()[1]->hasClass("legend-gradient"));
    EXPECT_TRUE(legend->elements()[1]->kids.empty());
    EXPECT_TRUE(legend->elements()[2]->hasClass("legend-labels"));
    EXPECT_EQ(childSummary(*legend->elements()[2]), (std::vector<std::string>{"span#min-price", "span#max-price"}));
    EXPECT_EQ(doc.one("#min-price")->text(), "-");
    EXPECT_EQ(doc.one("#max-price")->text(), "-");
    EXPECT_EQ(doc.one("#map-stats")->text(), "1 stations");

    // The two data blocks, a preload of each module the map script imports,
    // the libraries, then the map client.
    auto top = doc.root().elements();
    // The six are the overlay, the page, the two data blocks, the template and the script; the
    // rest must be preload links.
    ASSERT_EQ(top.size(), 6u + mapModules().size());
    std::set<std::string> preloaded;
    // The links start after the first four elements, and the bound leaves out the template and the
    // script at the end.
    for (std::size_t i = 4; i + 2 < top.size(); ++i) {
        EXPECT_EQ(top[i]->tag, "link");
        EXPECT_EQ(top[i]->attr("rel"), "modulepreload");
        preloaded.insert(top[i]->attr("href").value_or(""));
    }
    // The number of links equals the number of modules, so equal sets also mean that no module is
    // preloaded twice.
    EXPECT_EQ(preloaded, mapModules());
    EXPECT_EQ(top[2]->attr("id"), "map-stations");
    EXPECT_EQ(top[3]->attr("id"), "map-deltas");
    // With this type the browser keeps the content as data and does not run it.
    for (const HtmlNode* block : {top[2], top[3]}) {
        EXPECT_EQ(block->attr("type"), "application/json");
        EXPECT_FALSE(block->has("src"));
    }
    EXPECT_TRUE(top[2]->text().starts_with("{\"b\":[")) << top[2]->text();
    EXPECT_EQ(top.back()->attr("src"), "/map.js");
    EXPECT_TRUE(top.back()->kids.empty());
}

// Each region gives one option whatever the number of its stations: Laval occurs twice here and is
// listed once, while "laval" counts as another region. The empty region of s4 gives none.
TEST_F(MapPage, RegionOptionsSortedDistinctAndEscaped) {
    // Holds the five characters that matter in HTML text and attribute values: ampersand, both
    // angle brackets and both quotes.
    const std::string tricky = "A&B <b>\"q\" 's'";
    // Looks like the renderer's own splice marker; escaping keeps it inert.
    const std::string marker = "<!--vq:p:layout.html-->";
    sources.publishLive(
        generation("2025-01-15T15:30:00Z",
                   {station("s1", "Montérégie", "a1"), station("s2", "Montréal", "a2"), station("s3", "Laval", "a3"),
                    station("s4", "", "a4"), station("s5", "Laval", "a5"), station("s6", tricky, "a6"),
                    station("s7", "laval", "a7"), station("s8", marker, "a8")}));
    Response r = get();
    const std::string html = bodyOf(r);
    HtmlDoc doc(html);
    EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
    auto options = doc.all("#region-select option");
    std::vector<std::string> values, texts;
    for (const HtmlNode* o : options) {
        // The placeholder tells a missing value attribute from the empty one that the first option
        // really has.
        values.push_back(o->attr("value").value_or("<none>"));
        texts.push_back(o->text());
    }
    // Byte order: capitals before small letters, "r" before "é".
    EXPECT_EQ(values, (std::vector<std::string>{"", marker, tricky, "Laval", "Montréal", "Montérégie", "laval"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"Toutes les régions", marker, tricky, "Laval", "Montréal", "Montérégie",
                                               "laval"}));
    // A second html element would mean that the marker had pulled the layout in again.
    EXPECT_EQ(doc.count("html"), 1u);
    EXPECT_EQ(doc.count("#region-select b"), 0u);
    // Searches the raw reply and not the tree, so the data blocks are covered as well.
    EXPECT_EQ(html.find("<b>\"q\""), std::string::npos);
    // The station with no region is still counted.
    EXPECT_EQ(doc.one("#map-stats")->text(), "8 stations");
}

// The stamp is shown in local time, five hours behind UTC in winter and four in summer. So 01:50
// UTC on 21 December becomes 20 h 50 on the 20th, and 02:00 UTC on 1 January falls in the year
// before.
TEST_F(MapPage, LastUpdatedInQuebecTime) {
    struct Case {
        std::string feedTime;
        std::string want;
    };
    // The last three stamps cannot be read as a time, the first of them for want of the "T" and a
    // zone. They must leave the panel in place but empty.
    const Case cases[] = {
        {"2026-12-21T01:50:00Z", "Dernière mise à jour : 20 décembre 2026, 20 h 50"},
        {"2025-07-01T12:00:00Z", "Dernière mise à jour : 1er juillet 2025, 08 h 00"},
        {"2025-01-15T11:30:00-05:00", "Dernière mise à jour : 15 janvier 2025, 11 h 30"},
        {"2025-01-01T02:00:00Z", "Dernière mise à jour : 31 décembre 2024, 21 h 00"},
        {"2025-01-15 15:30:00", ""},
        {"yesterday", ""},
        {"", ""},
    };
    // Each pass publishes anew, so the page always reflects the stamp of the current case. An
    // unreadable stamp must also leave data-generated-at present and empty: a missing attribute
    // would read as "-" and fail.
    for (const Case& c : cases) {
        sources.publishLive(generation(c.feedTime, {station("A", "Laval", "a")}));
        HtmlDoc doc(bodyOf(get(htmxRequest("/map"))));
        const HtmlNode* panel = doc.one("#last-updated");
        ASSERT_TRUE(panel) << c.feedTime;
        EXPECT_EQ(panel->text(), c.want) << c.feedTime;
        // The stamp itself, for the page to say how old its prices are when kept offline.
        EXPECT_EQ(doc.one("#page-map")->attr("data-generated-at").value_or("-"), c.want.empty() ? "" : c.feedTime);
    }
}

TEST_F(MapPage, StationNameCannotEndTheScript) {
    // Written raw into the block, this would end the script element early and leave a real b
    // element in the page. HtmlDoc also ends a script body at the first "</script", so the tree
    // would show it.
    const std::string evil = "</script><b id=\"pwn\">x</b><!--";
    sources.publishLive(generation("2025-01-15T15:30:00Z",
                                   {station(evil, "Laval", "a & b"), station("Second; one", "Laval", "c\u2028d")}));
    const std::string html = bodyOf(get());
    HtmlDoc doc(html);
    EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
    EXPECT_EQ(doc.count("#pwn"), 0u);
    auto [stations, deltas] = globals(doc);
    // The angle brackets travel as JSON escapes, so the HTML parser does not see a tag while a
    // JSON parser gives the original name back.
    EXPECT_NE(stations.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_EQ(deltas, "[]");
    // The embedded rows read back as the station list, every field kept.
    auto parsed = mapStationsAsListed(boost::json::parse(stations));
    // The rows must be there before they are indexed below.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].at("name").as_string(), evil);
    EXPECT_EQ(parsed[0].at("address").as_string(), "a & b");
    EXPECT_EQ(parsed[1].at("address").as_string(), "c\u2028d");
    // to_number accepts an integer as well as a double, so the check does not depend on whether
    // 150 is written with a decimal part.
    EXPECT_EQ(parsed[0].at("regular").to_number<double>(), 150);
}

// Nothing is published here, so the page has no live generation at all. It must still answer 200
// in both forms, unlike a health check, which reports 503 in that state.
TEST_F(MapPage, EmptyCacheGivesAnEmptyPage) {
    for (bool fragment : {false, true}) {
        SCOPED_TRACE(fragment ? "fragment" : "full page");
        Response r = get(fragment ? htmxRequest("/map") : makeRequest("/map"));
        EXPECT_EQ(r.status, 200u);
        HtmlDoc doc(bodyOf(r));
        EXPECT_TRUE(doc.problems().empty());
        auto options = doc.all("#region-select option");
        // What remains is the option for all regions, which does not come from the stations.
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(options[0]->text(), "Toutes les régions");
        EXPECT_TRUE(doc.one("#last-updated")->kids.empty());
        EXPECT_EQ(doc.one("#map-stats")->text(), "0 stations");
        // The blocks are present with empty tables and an empty list, so whoever parses them gets
        // the usual shape.
        EXPECT_EQ(globals(doc), std::make_pair(std::string(R"({"b":[],"r":[],"s":[]})"), std::string("[]")));
        EXPECT_EQ(doc.count("html"), fragment ? 0u : 1u);
    }
}

// Differs from the empty cache in that a generation exists and has a valid stamp, yet the data
// block must come out the same.
TEST_F(MapPage, FeedWithoutStationsEmbedsNoRows) {
    sources.publishLive(generation("2025-01-15T15:30:00Z", {}));
    HtmlDoc doc(bodyOf(get(htmxRequest("/map"))));
    EXPECT_EQ(globals(doc).first, R"({"b":[],"r":[],"s":[]})");
    EXPECT_EQ(doc.all("#region-select option").size(), 1u);
    EXPECT_EQ(doc.one("#map-stats")->text(), "0 stations");
}

TEST_F(MapPage, UnencodableStationsAnswer500) {
    Station s = station("A", "Laval", "a");
    // JSON has no form for NaN, so one such coordinate makes the encoding of the whole list fail.
    s.Lat = std::numeric_limits<double>::quiet_NaN();
    sources.publishLive(generation("2025-01-15T15:30:00Z", {s}));
    Response r = get();
    // The handler answers with a plain text error instead of a page that lacks its stations.
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(bodyOf(r), "encoding stations\n");
    EXPECT_EQ(contentType(r), "text/plain; charset=utf-8");
}

TEST_F(MapPage, EmbedsRecentPriceChanges) {
    // Over 90 minutes: <A> up 2 % on regular, no super before, down 1 % on
    // diesel; B unchanged; C by less than the map shows; D not recorded.
    const std::string t0 = nowUtcMinus(std::chrono::hours(3)), t1 = nowUtcMinus(std::chrono::minutes(90));
    // Each address gets two rows, an older and a newer one, with the regular, super and diesel
    // prices after the time. For C, 200 to 200.09 is 0.045 %, under the 0.05 at which a change is
    // shown. For A's super, a price of 0 stands for none, so no change can be computed.
    tdb.exec("INSERT INTO station_prices VALUES ('1 rue <A>', " + sqlText(t0) + ", 150, 0, 150), ('1 rue <A>', " +
             sqlText(t1) + ", 153, 170, 148.5), ('2 rue B', " + sqlText(t0) + ", 150, 160, 170), ('2 rue B', " +
             sqlText(t1) + ", 150, 160, 170), ('3 rue C', " + sqlText(t0) + ", 200, 0, 0), ('3 rue C', " + sqlText(t1) +
             ", 200.09, 0, 0)");
    // D is published first so that A stands at place 1; a row that took its place from the
    // database order would not match.
    sources.publishLive(
        generation("2025-01-15T15:30:00Z", {station("D", "Laval", "4 rue D"), station("A", "Laval", "1 rue <A>"),
                                            station("B", "Laval", "2 rue B"), station("C", "Laval", "3 rue C")}));
    HtmlDoc doc(bodyOf(get()));
    // A row for A alone, by its place in the list: its changes as shown, the hours rounded.
    EXPECT_EQ(globals(doc).second, "[[1,2,null,-1,2]]");
}

TEST_F(MapPage, FailingDeltasStillServeThePage) {
    // Makes the query for price changes fail while the live stations, which are held in memory,
    // stay available.
    tdb.exec("DROP TABLE station_prices");
    sources.publishLive(generation("2025-01-15T15:30:00Z", {station("A", "Laval", "a")}));
    // Captures just the one request, so the log checked below belongs to it. The capture has to be
    // ended by the matching call before another can start.
    testing::internal::CaptureStderr();
    Response r = get();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 200u);
    // The failure must leave a trace in the log, since the reply itself looks like that of a page
    // without changes.
    EXPECT_NE(log.find("build deltas: "), std::string::npos) << log;
    HtmlDoc doc(bodyOf(r));
    // An empty list and not a missing block, so the stations can still be shown.
    EXPECT_EQ(globals(doc).second, "[]");
    EXPECT_EQ(doc.one("#map-stats")->text(), "1 stations");
}

}  // namespace
