// The pages' Content-Security-Policy against the pages themselves, read with
// the tests' own HTML reader: every inline script and style of every page
// (full and partial) is named by its hash, every library it loads is listed,
// nothing else is, and no markup needs what the policy forbids (inline
// handlers, hx-on, javascript: addresses).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "app/publish.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "common/timefmt.hpp"
#include "store/record.hpp"
#include "support/ask_route.hpp"
#include "support/service_routes.hpp"
#include "support/stations.hpp"
#include "web/cdn.hpp"
#include "web/page_policy.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

using Policy = std::map<std::string, std::set<std::string>>;

// Splits the text at semicolons, then each piece at whitespace: the first word is the directive,
// the rest its sources. "script-src 'self' x; base-uri 'none'" gives script-src with two sources
// and base-uri with one. Sets make later comparisons ignore the order of sources.
Policy parsePolicy(const std::string& text) {
    Policy p;
    std::stringstream all(text);
    for (std::string directive; std::getline(all, directive, ';');) {
        std::stringstream words(directive);
        std::string name, source;
        words >> name;
        // Has to run before the lookup below, which creates the entry. Browsers ignore a repeated
        // directive, whereas merging the two here would hide it.
        EXPECT_FALSE(p.contains(name)) << name << " given twice";
        auto& sources = p[name];
        while (words >> source) sources.insert(source);
    }
    return p;
}

// Visits parents before children. Nodes that are not elements are not passed to f, but their
// children are still walked, so the call can start at the document root.
void walk(const HtmlNode& n, const std::function<void(const HtmlNode&)>& f) {
    if (n.isElement()) f(n);
    for (const auto& k : n.kids) walk(*k, f);
}

TEST(PagePolicy, FindsTheInlineCodeABrowserRuns) {
    struct Case {
        const char* html;
        std::vector<std::pair<bool, std::string>> want;  // (style, text)
    };
    // A script with a src attribute or a JSON type yields nothing, as neither has inline code to
    // run. Tag names match in any case but only as whole names, data-src does not count as src,
    // and an unclosed script runs to the end of the text.
    const Case cases[] = {
        {"<script>a()</script>", {{false, "a()"}}},
        {"<SCRIPT type=\"module\">m()</Script>", {{false, "m()"}}},
        {"<script type='text/javascript'>t()</script><style>p{}</style>", {{false, "t()"}, {true, "p{}"}}},
        {"<script src=\"/map.js\"></script><script type=\"application/json\" id=\"d\">[1]</script>", {}},
        {"<scripts>x</scripts><styled>y</styled>", {}},
        {"<script data-src=\"x\">d()</script>", {{false, "d()"}}},
        {"<script>unclosed", {{false, "unclosed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        std::vector<std::pair<bool, std::string>> got;
        for (const InlineCode& code : inlineCode(c.html)) got.emplace_back(code.style, std::string(code.text));
        EXPECT_EQ(got, c.want);
    }
    // The digest of the text alone, as a browser computes it.
    EXPECT_EQ(hashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PagePolicy, InlineCodeThatDependsOnThePageIsRefused) {
    // A hash covers fixed text, so a script whose text changes with the page could never match it.
    // Parsing the templates therefore has to fail. The JSON block below may hold a tag, because it
    // is data and needs no hash.
    const TemplateSource code[] = {{"a.html", "<script>var x = {{X}};</script>"}};
    auto refused = parseTemplates(code);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("inline script holds a template tag"), std::string::npos)
        << refused.error().message;
    const TemplateSource data[] = {{"a.html", "<script type=\"application/json\" id=\"x\">{{{X}}}</script>"}};
    EXPECT_TRUE(parseTemplates(data));
}

// The libraries from the service or the CDN, the tiles from OpenStreetMap
// or a server of one's own.
struct PageCase {
    const char* name;
    PageSettings settings;
    std::set<std::string> tileOrigins;
};
// The origins expected when the tile address in the settings is empty.
const std::set<std::string> kOsm = {"https://a.tile.openstreetmap.org", "https://b.tile.openstreetmap.org",
                                    "https://c.tile.openstreetmap.org"};
// In the last case {s} stands for a, b and c, giving three origins. An origin keeps scheme, host
// and port 8443 but drops the path and the query, so the key never appears in the policy.
const PageCase kPageCases[] = {
    {"self", {false, ""}, kOsm},
    {"cdn", {true, ""}, kOsm},
    {"ownTiles",
     {false, "https://{s}.tiles.example.org:8443/osm/{z}/{x}/{y}.png?key=a&b=1"},
     {"https://a.tiles.example.org:8443", "https://b.tiles.example.org:8443", "https://c.tiles.example.org:8443"}},
};

// GoogleTest finds this by argument lookup and prints the case by name rather than as raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Runs each test once per settings case, with routes built from those settings and two stations
// already published.
class PagePolicyPages : public testing::TestWithParam<PageCase> {
protected:
    void SetUp() override {
        makeServiceRoutes(tdb, services, router, GetParam().settings);
        // A fatal failure inside a helper only leaves that helper, so without this check the setup
        // would go on with services that may not exist.
        if (HasFatalFailure()) return;
        // The time is taken relative to the clock, so the data is five minutes old whenever the
        // tests run.
        auto r = std::make_shared<StationsResponse>(
            StationsResponse{formatUtc(std::chrono::system_clock::now() - std::chrono::minutes(5)),
                             {testStation("1 rue A", "Laval", 150, 160), testStation("2 rue B", "Estrie", 155)}});
        // Publishing must not write to stderr. The capture has to be ended by the matching call
        // below, which also returns the text.
        testing::internal::CaptureStderr();
        publishLive(*services, makeGeneration(r));
        recordAndPublish(*services, *r);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    // Members are destroyed in reverse order: the router first, then the services, and the
    // database last. Keep this order, as the setup wires all three together.
    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
};

INSTANTIATE_TEST_SUITE_P(Settings, PagePolicyPages, testing::ValuesIn(kPageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gathers what the pages use over all targets, full and partial, and then compares those sets with
// the policy for equality. A source that is missing from the policy fails, and so does one that no
// page needs.
TEST_P(PagePolicyPages, EveryPageAllowsExactlyWhatItUses) {
    const PageCase& c = GetParam();
    struct Target {
        const char* path;
        const char* query;
    };
    const Target targets[] = {
        {"/map", ""}, {"/stats", ""}, {"/stats/content", "days=7"}, {"/station", "address=1%20rue%20A"}};
    const std::string policyText = services->templates->contentPolicy;
    const Policy policy = parsePolicy(policyText);
    // 'self' is put in the script set up front because scripts from a local path are not added
    // below. The style set starts empty and gains 'self' only if a page links a local stylesheet.
    std::set<std::string> usedScripts{"'self'"}, usedStyles, loaded;
    int pages = 0;
    for (const Target& t : targets) {
        for (bool htmx : {false, true}) {
            SCOPED_TRACE(std::string(t.path) + (htmx ? " (htmx)" : ""));
            std::vector<std::pair<std::string, std::string>> headers;
            // This header asks for the partial form of the page, which must carry the same policy
            // as the full one.
            if (htmx) headers.emplace_back("HX-Request", "true");
            Response r = askRoute(router, t.path, t.query, headers);
            ASSERT_EQ(r.status, 200u) << bodyOf(r);
            EXPECT_EQ(r.header("Content-Security-Policy").value_or(""), policyText);
            ++pages;
            HtmlDoc doc(bodyOf(r));
            walk(doc.root(), [&](const HtmlNode& el) {
                for (const auto& [name, value] : el.attrs) {
                    EXPECT_FALSE(name.starts_with("on") || name.starts_with("hx-on")) << el.tag << " " << name;
                    EXPECT_FALSE(value.starts_with("javascript:")) << el.tag << " " << name;
                }
                // A script without a type gives an empty optional, which differs from
                // "application/json", so it is treated as code and hashed below.
                const auto type = el.attr("type");
                if (el.tag == "meta" && el.attr("name") == "vorlane-tile-url") {
                    EXPECT_EQ(el.attr("content"), c.settings.tileUrl);
                }
                // The src branch comes first so that an external script is never hashed for its
                // text. An address not starting with a slash must be listed in the policy in full.
                if (el.tag == "script" && el.has("src")) {
                    const std::string src = *el.attr("src");
                    loaded.insert(src);
                    if (!src.starts_with("/")) usedScripts.insert(src);
                } else if (el.tag == "script" && type != "application/json") {
                    usedScripts.insert(hashSource(el.text()));
                } else if (el.tag == "style") {
                    usedStyles.insert(hashSource(el.text()));
                } else if (el.tag == "link" && el.attr("rel") == "stylesheet") {
                    const std::string href = *el.attr("href");
                    loaded.insert(href);
                    usedStyles.insert(href.starts_with("/") ? "'self'" : href);
                }
            });
        }
    }
    // Four targets, each in two forms. Adding a target means changing this number.
    EXPECT_EQ(pages, 8);
    // What the pages use, and nothing more.
    EXPECT_EQ(policy.at("script-src"), usedScripts);
    EXPECT_EQ(policy.at("style-src-elem"), usedStyles);
    // style-src serves browsers that do not know style-src-elem. A hash in a list makes browsers
    // ignore 'unsafe-inline', so the hashes are taken out before it is added; {'self', a hash}
    // becomes {'self', 'unsafe-inline'}.
    std::set<std::string> fallback = usedStyles;
    std::erase_if(fallback, [](const std::string& s) { return s.starts_with("'sha256-"); });
    fallback.insert("'unsafe-inline'");
    EXPECT_EQ(policy.at("style-src"), fallback);
    // Every library is loaded, from where the settings say.
    const std::vector<std::string>& hrefs = services->assets.hrefs;
    // The loop pairs entries by index, so the sizes have to agree before it starts.
    ASSERT_EQ(hrefs.size(), std::size(kCdnAssets));
    for (std::size_t i = 0; i < hrefs.size(); ++i) {
        EXPECT_TRUE(loaded.contains(hrefs[i])) << hrefs[i];
        EXPECT_EQ(hrefs[i], c.settings.librariesFromCdn ? cdnHref(kCdnAssets[i]) : services->assets.files[i].path);
    }
    if (!c.settings.librariesFromCdn) {
        // A set counts an entry as 0 or 1, so a sum of 2 means both directives hold 'self'.
        EXPECT_EQ(policy.at("script-src").count("'self'") + policy.at("style-src-elem").count("'self'"), 2u);
        for (const auto& [name, sources] : policy)
            for (const std::string& s : sources) EXPECT_FALSE(s.starts_with("https://cdn.")) << name << " " << s;
    }
    // The map page carries a tile server of one's own, and only then.
    EXPECT_EQ(bodyOf(askRoute(router, "/map")).find("vorlane-tile-url") != std::string::npos,
              !c.settings.tileUrl.empty());

    // These directives do not depend on what the pages contain; only img-src varies, with the tile
    // origins of the case.
    const Policy fixed = {
        {"default-src", {"'none'"}},
        {"style-src-attr", {"'unsafe-inline'"}},
        {"img-src",
         [&] {
             std::set<std::string> img = c.tileOrigins;
             img.insert({"'self'", "data:"});
             return img;
         }()},
        {"connect-src", {"'self'"}},
        {"worker-src", {"'self'"}},
        {"manifest-src", {"'self'"}},
        {"frame-ancestors", {"'none'"}},
        {"base-uri", {"'none'"}},
        {"object-src", {"'none'"}},
        {"form-action", {"'self'"}},
    };
    for (const auto& [name, sources] : fixed) EXPECT_EQ(policy.at(name), sources) << name;
    // The three others are script-src, style-src and style-src-elem, compared above. With the ten
    // here that makes 13, so an extra directive fails even if no other check looks at it.
    EXPECT_EQ(policy.size(), fixed.size() + 3);
}

// Only the absence of the header is checked, whatever the status of the reply.
TEST_P(PagePolicyPages, OnlyPagesCarryIt) {
    for (const char* path : {"/api/stations", "/map.js", "/healthz", "/nope"})
        EXPECT_FALSE(askRoute(router, path).header("Content-Security-Policy")) << path;
}

}  // namespace
