/*
 * Checks the way from template text to finished HTML: sources are parsed into named templates, a
 * record of values fills one of them, and the output is compared as text or read back as a
 * document and queried by selector. The layout tests go through renderPage, which supplies enough
 * data for a page to render, while the parsing and failure tests call the template functions
 * directly. The head is checked once per way of serving the libraries. Smaller tables pin the
 * price texts, the quoting of names and the htmx header test. The embedded template set is shared
 * by many tests and, in the last one, by several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "http/reply.hpp"
#include "web/cdn.hpp"
#include "web/page_format.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

// Renders one template for the named page and returns its HTML. A failed render is reported as a
// test failure and gives an empty string, so the caller goes on to its own checks instead of
// reading a result that is not there.
std::string renderPage(std::string_view page, std::string_view name = "layout.html",
                       const Templates& tmpl = embeddedTemplates()) {
    TemplateData d = pageRecord(page);
    // Enough of each page record for its block to render.
    d.set("Regions", TemplateData{TemplateData::type::list});
    // The number in a slot is an index into the verbatim array passed to the render below, so the
    // order of that array matters: slot 0 becomes "[]" and slot 1 becomes "{}".
    d.set("StationsJSON", verbatimSlot(0));
    d.set("DeltasJSON", verbatimSlot(1));
    const std::string_view verbatim[] = {"[]", "{}"};
    auto html = renderToString(tmpl, name, d, verbatim);
    EXPECT_TRUE(html.ok()) << html.error().message;
    return html.ok() ? *html : std::string();
}

// Looks names up in the parsed set itself, so a renamed file or block shows here by name, before
// it turns into a failed render. EXPECT lets one run list every missing name.
TEST(Templates, LoadGivesEveryRenderedName) {
    const Templates& t = embeddedTemplates();
    for (const char* name : {"layout.html", "map-content", "stats-content-shell", "stats-content.html"})
        EXPECT_TRUE(t.byName.contains(name)) << name;
}

// Each text is parsed alone as bad.html, so a partial can find nothing outside that one file. Only
// the start of the message is compared, which leaves the rest of its wording free.
TEST(Templates, ParseErrorsNameTheFile) {
    struct Case {
        std::string text;
        std::string wantPrefix;
    };
    const Case cases[] = {
        {"{{#open}} never closed", "parse templates: bad.html: Unclosed section"},
        {"{{!block piece}}no end marker", "parse templates: bad.html: block \"piece\" has no"},
        {"stray\n{{!block piece}}x{{!end piece}}", "parse templates: bad.html: text outside its blocks"},
        {"{{> missing}}", "parse templates: bad.html: no template \"missing\""},
        {"<!--vq:v:0-->", "parse templates: bad.html: holds the reserved text"},
    };
    for (const Case& c : cases) {
        const TemplateSource files[] = {{"bad.html", c.text}};
        auto t = parseTemplates(files);
        // Stops here if the text parsed after all, since the next line reads an error that a
        // success does not have.
        ASSERT_FALSE(t.ok()) << c.text;
        EXPECT_TRUE(t.error().message.starts_with(c.wantPrefix)) << t.error().message;
    }
}

// The partial in a.html names a block that stands in b.html, later in the list, so names must
// resolve across the whole set and not just among the files already read. The newlines around the
// block in b.html are accepted, unlike the word "stray" in the error table above.
TEST(Templates, BlocksBecomeTemplatesAndPartialsSplice) {
    const TemplateSource files[] = {
        {"a.html", "[{{> piece}}]"},
        {"b.html", "\n{{!block piece}}\n<i>{{who}}</i>{{{raw}}}{{!end piece}}\n"},
    };
    auto t = parseTemplates(files);
    ASSERT_TRUE(t.ok()) << t.error().message;
    TemplateData d;
    d.set("who", std::string("<&\"'>"));
    d.set("raw", verbatimSlot(0));
    const std::string_view verbatim[] = {"{\"k\":\"\\u003c/script\\u003e\"}"};
    auto html = renderToString(**t, "a.html", d, verbatim);
    ASSERT_TRUE(html.ok()) << html.error().message;
    // Escaped value, verbatim text unchanged, block without its marker line.
    EXPECT_EQ(*html, "[<i>&lt;&amp;&quot;&apos;&gt;</i>{\"k\":\"\\u003c/script\\u003e\"}]");
}

// The name that failed goes to the log only; the client gets a fixed plain-text body. The quote
// inside the name shows that the log line escapes it, so a name cannot end its own quoted text
// early.
TEST(Templates, RenderFailureIsLoggedAndAnswered500) {
    // Capturing has to start before the render and be read right after it, or the log line would
    // go to the real stderr and the search below would find nothing.
    testing::internal::CaptureStderr();
    Response r = renderTemplate(embeddedTemplates(), "no-such\"page", TemplateData{});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 500u);
    EXPECT_EQ(bodyOf(r), "internal server error\n");
    EXPECT_EQ(contentType(r), "text/plain; charset=utf-8");
    EXPECT_NE(log.find("template \"no-such\\\"page\": no such template"), std::string::npos) << log;
}

TEST(Templates, RenderSetsHtmlType) {
    // The record is used just as pageRecord gives it, without the region list and slots that
    // renderPage adds, so the bare shell has to render from that alone.
    Response r = renderTemplate(embeddedTemplates(), "layout.html", pageRecord("other"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(contentType(r), "text/html; charset=utf-8");
}

// Quotes, backslashes and control characters become escapes, and the whole is wrapped in quotes.
// Valid UTF-8 such as "é" stays readable, while a lone byte 0xff, which is not valid UTF-8, is
// written as the four characters \xff.
TEST(Templates, QuoteTextLikeGo) {
    EXPECT_EQ(quoteText("map-content"), "\"map-content\"");
    EXPECT_EQ(quoteText("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
    EXPECT_EQ(quoteText("é\xff"), "\"é\\xff\"");
}

// The header's name is matched without regard to case, but its value must be exactly "true":
// another case, a leading space or "1" gives false.
TEST(IsHtmx, OnlyTheExactValueTrue) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool want;
    };
    const Case cases[] = {
        {{}, false},
        {{{"HX-Request", "true"}}, true},
        {{{"hx-request", "true"}}, true},
        {{{"HX-REQUEST", "true"}}, true},
        {{{"HX-Request", "True"}}, false},
        {{{"HX-Request", "1"}}, false},
        {{{"HX-Request", ""}}, false},
        {{{"HX-Request", " true"}}, false},
        {{{"HX-Request", "false"}, {"HX-Request", "true"}}, false},  // first value counts
    };
    for (const Case& c : cases) {
        Request r = makeRequest("/map", "", c.headers);
        // The message shows the first header, or "(none)" for the row without headers, where
        // headers[0] would not exist.
        EXPECT_EQ(isHTMX(r), c.want) << (c.headers.empty() ? "(none)"
                                                           : c.headers[0].first + ": " + c.headers[0].second);
    }
}

// Zero and negative prices mean no price and give a dash, with no cent sign even in the second
// form. The dash depends on the price and not on its rounded text: 1e-9 is above zero, so it shows
// as "0.0". 199.95 gives "199.9" because the nearest double lies just below 199.95, so one decimal
// rounds down; 199.96 rounds up to "200.0".
TEST(FmtPrice, Table) {
    struct Case {
        double price;
        std::string plain, cents;
    };
    const Case cases[] = {
        {0, "—", "—"},
        {-3, "—", "—"},
        {152.36, "152.4", "152.4¢"},
        {0.04, "0.0", "0.0¢"},
        {153.9, "153.9", "153.9¢"},
        {1e-9, "0.0", "0.0¢"},
        {199.96, "200.0", "200.0¢"},
        {199.95, "199.9", "199.9¢"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmtPrice(c.price), c.plain) << c.price;
        EXPECT_EQ(fmtPriceCents(c.price), c.cents) << c.price;
    }
}

// The same head whichever way the libraries come: the service's own
// content-named files by default, the CDN's addresses when asked.
class LayoutHead : public testing::TestWithParam<bool> {};
// The suffix names each run, so a failure reads ".../self" or ".../cdn" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Libraries, LayoutHead, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "cdn" : "self"; });

// Walks the head's children in order with one running index, so a missing, extra or moved element
// fails at its position. Order is part of what is checked, not just presence.
TEST_P(LayoutHead, InOrderWithPinnedLibraries) {
    const bool cdn = GetParam();
    const auto tmpl = templatesFor({cdn, ""});
    // Each page its own libraries (rows of kCdnAssets), after the style kit.
    struct Case {
        std::string page;
        // Indexes into kCdnAssets, in the order the tags must appear. Reordering that table means
        // changing these numbers, and the fixed rows 3, 4, 7 and 8 used further down.
        std::vector<std::size_t> libraries;
        std::size_t preconnects;  // the tile hosts, on the map
    };
    const Case cases[] = {{"map", {0, 1, 2, 5, 6}, 3}, {"stats", {7}, 0}, {"station", {7}, 0}};
    // Collects the description of each page; a set drops repeats, so its size at the end tells
    // whether all of them differ.
    std::set<std::string> descriptions;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        HtmlDoc doc(renderPage(c.page, "layout.html", *tmpl));
        EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
        const HtmlNode* html = doc.one("html");
        ASSERT_TRUE(html);
        EXPECT_EQ(html->attr("lang"), "fr");
        const HtmlNode* head = doc.one("head");
        ASSERT_TRUE(head);
        auto kids = head->elements();
        // The sum counts every element checked below: 16 that all three pages have, plus the
        // preconnects and the page's own libraries. The map has 16 + 3 + 5 = 24, the other two 16
        // + 0 + 1 = 17. It must be an ASSERT, because the code after it indexes kids without
        // further bounds checks.
        ASSERT_EQ(kids.size(), 5u + c.preconnects + 2u + c.libraries.size() + 2u + 3u + 3u + 1u);
        EXPECT_EQ(kids[0]->tag, "meta");
        EXPECT_EQ(kids[0]->attr("charset"), "UTF-8");
        EXPECT_EQ(kids[1]->attr("name"), "viewport");
        EXPECT_EQ(kids[1]->attr("content"), "width=device-width, initial-scale=1.0");
        EXPECT_EQ(kids[2]->tag, "title");
        EXPECT_TRUE(kids[2]->text().ends_with("Vorlane Québec")) << kids[2]->text();
        // One description per page, in French.
        EXPECT_EQ(kids[3]->attr("name"), "description");
        const std::string description = kids[3]->attr("content").value_or("");
        EXPECT_NE(description.find("essence"), std::string::npos) << description;
        descriptions.insert(description);
        // Children 0 to 3 were checked by fixed position; from here the index depends on the page.
        // On the map the loop moves it from 4 to 7, elsewhere it stays at 4.
        std::size_t i = 4;
        for (std::size_t k = 0; k < c.preconnects; ++k, ++i) {
            EXPECT_EQ(kids[i]->attr("rel"), "preconnect");
            EXPECT_EQ(kids[i]->attr("href"),
                      std::string("https://") + static_cast<char>('a' + k) + ".tile.openstreetmap.org");
        }
        EXPECT_EQ(kids[i]->attr("rel"), "icon");
        EXPECT_EQ(kids[i++]->attr("href"), "/favicon.ico");
        // Before htmx loads: no injected <style>, so the page policy needs no hash for it.
        EXPECT_EQ(kids[i]->attr("name"), "htmx-config");
        EXPECT_EQ(kids[i++]->attr("content"), "{\"includeIndicatorStyles\":false}");

        // The style kit, the page's libraries, htmx and the kit's script; no
        // script blocks the first paint.
        std::vector<std::size_t> rows{3};
        // The page's libraries go between the style kit and the last two rows. The map gives 3, 0,
        // 1, 2, 5, 6, 4, 8 and the other pages 3, 7, 4, 8.
        rows.insert(rows.end(), c.libraries.begin(), c.libraries.end());
        rows.push_back(4);
        rows.push_back(8);
        for (std::size_t row : rows) {
            const CdnAsset& a = kCdnAssets[row];
            const HtmlNode* el = kids[i++];
            // The extension decides both the tag and the attribute holding the address: link with
            // href for a stylesheet, script with src for the rest.
            const bool css = a.path.ends_with(".css");
            EXPECT_EQ(el->tag, css ? "link" : "script") << a.path;
            if (css) {
                EXPECT_EQ(el->attr("rel"), "stylesheet");
            } else {
                // Deferred scripts run in document order once the page is parsed, so the order of
                // the rows is also the order in which the libraries run.
                EXPECT_TRUE(el->has("defer")) << a.path;
            }
            std::string url = el->attr(css ? "href" : "src").value_or("");
            if (cdn) {
                EXPECT_EQ(url, cdnHref(a));
                EXPECT_TRUE(url.starts_with("https://cdn.jsdelivr.net/npm/")) << url;
            } else {
                // "/vendor/<file's stem>.<tag of its bytes><its extension>"
                const std::string file(a.path.substr(a.path.rfind('/') + 1));
                // Only the last dot splits the name, so "a.min.js" has the stem "a.min" and the
                // extension ".js".
                const std::size_t dot = file.rfind('.');
                EXPECT_TRUE(url.starts_with("/vendor/" + file.substr(0, dot + 1))) << url;
                EXPECT_TRUE(url.ends_with(file.substr(dot))) << url;
                // The 13 extra characters are one dot and a tag of 12. For "a.min.js" that makes 8
                // + 8 + 13 = 29 characters in all.
                EXPECT_EQ(url.size(), std::string("/vendor/").size() + file.size() + 13) << url;
            }
            std::string sri = el->attr("integrity").value_or("");
            // A SHA-384 digest is 48 bytes, which base64 writes as exactly 64 characters without
            // padding; the other 7 are the prefix "sha384-".
            EXPECT_TRUE(sri.starts_with("sha384-") && sri.size() == 7 + 64) << sri;
            EXPECT_EQ(sri, a.integrity);
            // Browsers check the integrity of a file from another origin only when it is fetched
            // with CORS, so without this attribute the CDN's files would be refused.
            EXPECT_EQ(el->attr("crossorigin"), "anonymous");
        }
        // The pages' shared script and the price alerts' form and list, on every page.
        EXPECT_EQ(kids[i]->attr("type"), "module");
        EXPECT_EQ(kids[i++]->attr("src"), "/app.js");
        EXPECT_EQ(kids[i]->attr("type"), "module");
        EXPECT_EQ(kids[i++]->attr("src"), "/alerts.js");
        // The installable app: its worker, manifest, colour and icon.
        EXPECT_EQ(kids[i]->attr("type"), "module");
        EXPECT_EQ(kids[i++]->attr("src"), "/offline.js");
        EXPECT_EQ(kids[i]->attr("rel"), "manifest");
        EXPECT_EQ(kids[i++]->attr("href"), "/manifest.webmanifest");
        EXPECT_EQ(kids[i++]->attr("name"), "theme-color");
        EXPECT_EQ(kids[i++]->attr("rel"), "apple-touch-icon");
        // The page's own rules come after the style kit's link, so at equal specificity they win.
        // Moved ahead of it, the theme's overrides would lose to the kit's values.
        EXPECT_EQ(kids.back()->tag, "style");
        // Only the page's libraries, in the head or anywhere else.
        std::size_t chart = 0, leaflet = 0;
        for (const HtmlNode* sc : doc.all("head script")) {
            const std::string src = sc->attr("src").value_or("");
            // Adds 1 when the source contains the word, 0 otherwise. Stylesheets are link elements
            // and so do not count, which is why the map has two matches for leaflet.
            chart += src.find("chart") != std::string::npos;
            leaflet += src.find("leaflet") != std::string::npos;
        }
        EXPECT_EQ(chart, c.page == "map" ? 0u : 1u);
        EXPECT_EQ(leaflet, c.page == "map" ? 2u : 0u);
    }
    EXPECT_EQ(descriptions.size(), std::size(cases));
    // An exact Chart.js 4.x release.
    EXPECT_EQ(kCdnAssets[7].package, "chart.js");
    EXPECT_TRUE(kCdnAssets[7].version.starts_with("4.")) << kCdnAssets[7].version;
}

// The last three rows name no page block: an unknown name, an empty one and "Map", which shows
// that the match is case-sensitive. Each still renders the shell, with no link marked, the plain
// title and an empty content area.
TEST(Layout, NavMarksOnlyTheCurrentPage) {
    struct Case {
        std::string page;
        const char* marked;     // id of the marked link, or null
        const char* contentId;  // the page block inside #content, or null
        std::string title;
    };
    const Case cases[] = {{"map", "nav-map", "page-map", "Carte des prix — Vorlane Québec"},
                          {"stats", "nav-stats", "page-stats", "Statistiques des prix — Vorlane Québec"},
                          {"about", nullptr, nullptr, "Vorlane Québec"},
                          {"", nullptr, nullptr, "Vorlane Québec"},
                          {"Map", nullptr, nullptr, "Vorlane Québec"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("Page=" + c.page);
        HtmlDoc doc(renderPage(c.page));
        EXPECT_TRUE(doc.problems().empty());
        EXPECT_TRUE(doc.duplicateIds().empty());
        auto marked = doc.all("#topnav nav a[aria-current]");
        if (c.marked) {
            ASSERT_EQ(marked.size(), 1u);
            EXPECT_EQ(marked[0]->attr("id"), c.marked);
            EXPECT_EQ(marked[0]->attr("aria-current"), "page");
        } else {
            EXPECT_TRUE(marked.empty());
        }
        const HtmlNode* content = doc.one("#app #content");
        ASSERT_TRUE(content);
        EXPECT_EQ(doc.one("title")->text(), c.title);
        if (c.contentId) {
            // The page's root carries its title for a partial navigation.
            const HtmlNode* root = doc.one(*content, std::string("#") + c.contentId);
            ASSERT_TRUE(root);
            EXPECT_EQ(root->attr("data-title"), c.title);
        } else {
            EXPECT_TRUE(content->elements().empty());
            // Spaces and newlines left by the template are allowed; any other character in the
            // empty content area fails.
            EXPECT_EQ(content->text().find_first_not_of(" \n"), std::string::npos);
        }
    }
}

TEST(Layout, TopBarLinks) {
    HtmlDoc doc(renderPage("map"));
    const HtmlNode* bar = doc.one("div#app header#topnav");
    ASSERT_TRUE(bar);
    EXPECT_EQ(childSummary(*bar), (std::vector<std::string>{"span", "nav"}));
    const HtmlNode* brand = doc.one("#topnav span.brand");
    ASSERT_TRUE(brand);
    EXPECT_EQ(brand->text(), "Vorlane QC");

    struct Link {
        const char* id;
        const char* path;
        const char* label;
        const char* page;
    };
    const Link links[] = {{"nav-map", "/map", "Carte", "map"}, {"nav-stats", "/stats", "Statistiques", "stats"}};
    auto navLinks = doc.all("#topnav nav a");
    ASSERT_EQ(navLinks.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Link& l = links[i];
        const HtmlNode* a = navLinks[i];
        EXPECT_EQ(a->attr("id"), l.id);
        // The three attributes must agree: href works as a plain link, hx-get fetches the page for
        // the swap, and hx-push-url puts the same path in the address bar.
        for (const char* attr : {"href", "hx-get", "hx-push-url"}) EXPECT_EQ(a->attr(attr), l.path) << attr;
        EXPECT_EQ(a->attr("hx-target"), "#content");
        // innerHTML replaces the children of #content and keeps the element itself, so the next
        // click still finds its target.
        EXPECT_EQ(a->attr("hx-swap"), "innerHTML");
        // Marked by the layout's script once asked for: hx-on would need eval.
        EXPECT_FALSE(a->has("hx-on::after-request"));
        EXPECT_EQ(a->text(), l.label);
        // The icon comes first, then the label.
        auto kids = a->elements();
        ASSERT_EQ(kids.size(), 1u);
        const HtmlNode* svg = kids[0];
        EXPECT_EQ(svg->tag, "svg");
        // elements() passes over the label's text, so the check above cannot tell which comes
        // first. The list of all child nodes can: any text before the icon would be its front.
        EXPECT_EQ(a->kids.front().get(), svg);
        EXPECT_EQ(svg->attr("width"), "14");
        EXPECT_EQ(svg->attr("height"), "14");
        EXPECT_EQ(svg->attr("viewbox"), "0 0 24 24");
        EXPECT_EQ(svg->attr("fill"), "none");
        EXPECT_EQ(svg->attr("stroke"), "currentColor");
        EXPECT_EQ(svg->attr("stroke-width"), "2");
    }
    // Three bars of different heights.
    auto bars = doc.all("#nav-stats svg line");
    ASSERT_EQ(bars.size(), 3u);
    // Equal heights collapse into one entry, so three entries mean three different bars. Each bar
    // is vertical, with x1 equal to x2, and its height is y2 minus y1.
    std::set<int> heights;
    for (const HtmlNode* b : bars) {
        EXPECT_EQ(b->attr("x1"), b->attr("x2"));
        heights.insert(std::stoi(*b->attr("y2")) - std::stoi(*b->attr("y1")));
    }
    EXPECT_EQ(heights.size(), 3u);

    // No inline script: the navigation is the shared script's.
    const HtmlNode* body = doc.one("body");
    ASSERT_TRUE(body);
    // The div must be the body's only element child, so a script added beside it fails here.
    EXPECT_EQ(childSummary(*body), (std::vector<std::string>{"div#app"}));
}

// Every element of the three style tables has its rule, and the theme is overridden.
TEST(Layout, StylesheetCoversEveryElement) {
    HtmlDoc doc(renderPage("map"));
    const HtmlNode* style = doc.one("head style");
    ASSERT_TRUE(style);
    const std::string css = style->text();
    // The selectors are searched as plain text together with their opening brace, so "#map {" is
    // not satisfied by "#map-stats {". The spacing of the stylesheet therefore matters: "#map{"
    // would not be found.
    for (const char* sel : {"html, body {",
                            "#app {",
                            "#topnav {",
                            "#topnav .brand {",
                            "#topnav nav {",
                            "#topnav nav a {",
                            "#topnav nav a:hover {",
                            "#topnav nav a[aria-current=\"page\"] {",
                            "#content {",
                            "#page-map {",
                            "#map {",
                            "#slider-panel {",
                            "#slider-panel .fuel-btns {",
                            "#region-select {",
                            "#slider-panel label {",
                            "#price-slider {",
                            "#slider-value {",
                            "#visible-count {",
                            ".map-panel {",
                            "#legend {",
                            "#legend h2 {",
                            ".legend-gradient {",
                            ".legend-labels {",
                            "#map-stats {",
                            "#last-updated {",
                            ".pin-icon {",
                            ".cluster-info-tip {",
                            ".cluster-info-tooltip {",
                            ".cluster-info-tip:hover .cluster-info-tooltip {",
                            ".fuel-btn {",
                            ".fuel-btn:hover {",
                            ".fuel-btn.active {",
                            "#loading {",
                            "#page-stats {",
                            "#page-stats h1 {",
                            ".stat-cards {",
                            ".stat-cards .card {",
                            ".stat-cards .card header {",
                            ".stat-cards .card header p {",
                            ".stat-value {",
                            ".stat-sub {",
                            ".chart-wrap {",
                            ".chart-wrap h2 {",
                            ".chart-wrap .chart-subtitle {",
                            ".range-btns {",
                            ".range-btn {",
                            ".range-btn:hover {",
                            ".range-btn.active {",
                            ".chart-box {",
                            ".no-data {",
                            ".table-wrap {",
                            ".htmx-request #stats-content {"})
        EXPECT_NE(css.find(sel), std::string::npos) << sel;

    // The light and dark values are cut out before searching, because --primary-foreground is the
    // same in both; a search of the whole sheet would pass with one of them missing.
    auto rootBlock = between(css, ":root {", "}");
    EXPECT_NE(rootBlock.find("--primary: rgb(9 87 151);"), std::string::npos);
    EXPECT_NE(rootBlock.find("--primary-foreground: rgb(255 255 255);"), std::string::npos);
    EXPECT_NE(rootBlock.find("--ring: rgb(9 87 151);"), std::string::npos);
    auto dark = between(css, "@media (prefers-color-scheme: dark) {", "}");
    EXPECT_NE(dark.find("--primary: rgb(41 121 193);"), std::string::npos);
    EXPECT_NE(dark.find("--primary-foreground: rgb(255 255 255);"), std::string::npos);
    EXPECT_NE(dark.find("--ring: rgb(41 121 193);"), std::string::npos);
    EXPECT_NE(css.find("linear-gradient(to right, #16a34a, #65a30d, #ca8a04, #ea580c, #dc2626)"), std::string::npos);
    // The height follows 40% of the viewport's width between the two limits: 280px at a width of
    // 700px, never under 240px (reached at 600px) or over 320px (reached at 800px).
    EXPECT_NE(css.find(".chart-box { position: relative; height: clamp(240px, 40vw, 320px); }"), std::string::npos);
}

// Many requests render from one set at once; every page comes out whole.
TEST(Templates, ConcurrentRendersAgree) {
    // Rendered before the threads start, so the map pages they make are compared with one made
    // alone.
    const std::string want = renderPage("map");
    std::vector<std::thread> threads;
    // Atomic because all eight threads may add to it at the same time.
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Odd rounds render the map and compare it with the text made beforehand. Even rounds
            // render the stats page twice in the same thread and compare the two, so each thread
            // makes 25 + 50 = 75 renders from the shared set.
            for (int i = 0; i < 50; ++i)
                if (renderPage(i % 2 ? "map" : "stats", "layout.html") != (i % 2 ? want : renderPage("stats"))) ++bad;
        });
    // All threads are joined before the count is read. They hold references to this function's
    // locals, and destroying a thread that is still joinable would end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
