// Feed texts stay inert: markup, quotes, script-closing text, line
// separators, template and slot syntax and bytes that are not UTF-8, in a
// station's name, brand, address, postal code and region, come out as plain
// text in every page, in every JSON answer and in the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <map>
#include <set>
#include <thread>

#include "support/data_block.hpp"
#include "support/feed_doc.hpp"
#include "support/gzip.hpp"
#include "support/map_data.hpp"
#include "support/raw_client.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// UTF-8 bytes of U+FFFD, the replacement character that must stand wherever the feed held bytes
// that are not UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

// The two strings differ just in the rows with malformed UTF-8; everywhere else the service must
// hand back what it was sent, neither stripped nor escaped twice.
struct Text {
    const char* what;
    std::string sent;  // as the feed carries it
    std::string kept;  // as the service must keep and show it
};

// Row order matters: stations go into the feed in this order and /api/stations is compared by
// index. The kept forms must stay distinct, since they serve as region names and, with a suffix,
// as address keys; two equal rows would merge and break the counts.
const std::vector<Text>& texts() {
    // In the malformed rows, C3 opens a two-byte sequence but 28 is "(", so one replacement
    // appears and "(" survives. C0 AF is no valid sequence at all, and each of its two bytes gets
    // its own replacement. Literals are split after some hex escapes because a following letter
    // such as "b" would be read as another hex digit.
    static const std::vector<Text> t = {
        {"bold markup", "<b>gras</b>", "<b>gras</b>"},
        {"script element", "<script>alert(1)</script>", "<script>alert(1)</script>"},
        {"script end, then a new script", "</script><script>alert(2)</script>", "</script><script>alert(2)</script>"},
        {"script end in capitals", "</SCRIPT >x", "</SCRIPT >x"},
        {"comment opener and script", "<!--<script>", "<!--<script>"},
        {"quotes", "l'essence \"super\" `x`", "l'essence \"super\" `x`"},
        {"entities", "&amp; &lt; & &#39; &", "&amp; &lt; & &#39; &"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c"},
        {"template syntax", "{{Page}} {{{StationsJSON}}} {{> map-content}}",
         "{{Page}} {{{StationsJSON}}} {{> map-content}}"},
        {"the page's own slot markers", "<!--vq:v:0--> <!--vq:p:map-content-->",
         "<!--vq:v:0--> <!--vq:p:map-content-->"},
        {"a JSON escape as plain text", "\\u003c/script\\u003e", "\\u003c/script\\u003e"},
        {"a lone \\xff byte", "prix \xFF", "prix " + kFFFD},
        {"a broken two-byte sequence", "caf\xC3\x28", "caf" + kFFFD + "("},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         "a" + kFFFD + kFFFD + "b"},
        {"plain accents",
         "Montr\xC3\xA9"
         "al \xE2\x80\x94 \xC3\x89rables",
         "Montr\xC3\xA9"
         "al \xE2\x80\x94 \xC3\x89rables"},
    };
    return t;
}

// The same text in each field, told apart by a suffix.
std::vector<FeedStation> hostileStations(const std::string& regular) {
    std::vector<FeedStation> out;
    for (const Text& t : texts()) {
        FeedStation s;
        s.name = t.sent + " N";
        s.brand = t.sent + " B";
        s.address = t.sent + " A";
        s.postalCode = t.sent + " P";
        // No suffix here, so region queries, select options and the region table can be compared
        // with the kept text itself.
        s.region = t.sent;
        s.regular = regular;
        // The same in both generations: only the regular price moves, so the deltas come from that
        // alone.
        s.diesel = "170.1";
        out.push_back(s);
    }
    return out;
}

// The order expected of /api/regions and of both region selects. std::string compares bytes as
// unsigned values, so the text starting with "&" (26 hex) comes first, ahead of those starting
// with "<" (3C hex).
std::vector<std::string> keptRegions() {
    std::vector<std::string> r;
    for (const Text& t : texts()) r.push_back(t.kept);
    std::sort(r.begin(), r.end());
    return r;
}

// Percent-encodes a query value byte by byte, so a multi-byte character becomes several escapes:
// "<b>" gives "%3Cb%3E" and C3 A9 gives "%C3%A9". The unsigned loop variable matters, as a
// negative char would be undefined for isalnum and would print as more than two hex digits.
std::string pct(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            // Exactly room for "%", two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// HTML text or attribute value back to its characters.
std::string htmlUnescape(const std::string& s) {
    std::string out;
    // A single pass that never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". That
    // is what lets the entities row prove it was escaped exactly once.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        std::size_t semi = s.find(';', i);
        // The name between "&" and ";": for "&#39;" at i = 0, semi is 4 and the three characters
        // "#39" are taken.
        std::string ent = s.substr(i + 1, semi - i - 1);
        static const std::map<std::string, std::string> named = {
            {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
        if (auto it = named.find(ent); it != named.end()) {
            out += it->second;
        } else if (!ent.empty() && ent[0] == '#') {
            // Hexadecimal or decimal form: "#x27" and "#39" both give 39, an apostrophe.
            unsigned long cp = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')
                                   ? std::stoul(ent.substr(2), nullptr, 16)
                                   : std::stoul(ent.substr(1));
            // One char can hold an ASCII code only. Anything higher would need encoding as UTF-8,
            // and the pages are expected to carry such characters directly, so it counts as a
            // failure.
            if (cp < 0x80) {
                out.push_back(static_cast<char>(cp));
            } else {
                ADD_FAILURE() << "unexpected numeric entity &" << ent << ";";
            }
        } else {
            ADD_FAILURE() << "unknown entity in " << s;
            return out;
        }
        i = semi;
    }
    return out;
}

// The options of a select element, as (value, text) pairs read back.
std::vector<std::pair<std::string, std::string>> options(const std::string& page, const std::string& selectId) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = page.find("<select id=\"" + selectId + "\"");
    // An empty result makes the caller's size assertion fail.
    if (at == std::string::npos) return out;
    std::size_t end = page.find("</select>", at);
    for (std::size_t o = page.find("<option value=\"", at); o < end; o = page.find("<option value=\"", o + 1)) {
        // 15 is the length of the searched text up to and including the opening quote, so v is the
        // first character of the value.
        std::size_t v = o + 15;
        std::size_t q = page.find('"', v);
        std::size_t gt = page.find('>', q);
        std::size_t close = page.find("</option>", gt);
        // Escaped text holds no quote, angle bracket or ampersand of its own.
        std::string value = page.substr(v, q - v), text = page.substr(gt + 1, close - gt - 1);
        EXPECT_EQ(value.find_first_of("<>\""), std::string::npos) << value;
        // Quotes are not checked here because a bare quote is harmless in element text, while it
        // would end an attribute value.
        EXPECT_EQ(text.find_first_of("<>"), std::string::npos) << text;
        out.emplace_back(htmlUnescape(value), htmlUnescape(text));
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// U+2028 and U+2029 are legal inside JSON strings, but older JavaScript engines treat them as line
// ends in a string literal, so they must appear as escapes.
void expectNoRawSeparators(const std::string& where, const std::string& s) {
    EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos) << where;
    EXPECT_EQ(s.find("\xE2\x80\xA9"), std::string::npos) << where;
}

void expectJsonSafe(const std::string& where, const std::string& s) {
    EXPECT_EQ(s.find_first_of("<>&"), std::string::npos) << where;
    expectNoRawSeparators(where, s);
}

std::string str(const json::value& v) { return std::string(v.as_string()); }

}  // namespace

// Two service runs share one database. The first records the older generation, the second the
// newer one at a higher price, which gives every address a change and every region two snapshots.
// The checks then compare JSON answers, pages and tables with the same kept texts.
TEST(InertTexts, EveryPageJsonAnswerAndTableKeepsThemPlain) {
    ServiceEnv env;
    // Both times lie well within the last day, so the days=1 queries below cover both generations.
    const std::string first = utcSecondsAgo(1800), second = utcSecondsAgo(60);
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(first, hostileStations("150.0")))));
    {
        ServiceProcess svc(env.vars());
        ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc.log();
        ASSERT_TRUE(waitForStatus(env.port, "/api/stats/region?region=" + pct(texts()[0].kept), 200)) << svc.log();
        // The recording follows the publish: wait for its station rows.
        RawConn raw(env.dbPath);
        // Lets a count wait up to five seconds for the service's write lock where it would
        // otherwise fail at once as busy.
        sqlite3_busy_timeout(raw.get(), 5000);
        // One row per address, 15 in all; gives up after 200 pauses of 20 ms, about four seconds.
        for (int i = 0; i < 200 && raw.count("station_prices") < static_cast<long long>(texts().size()); ++i)
            std::this_thread::sleep_for(20ms);
    }
    // A second generation, so the price changes name every address too.
    env.feed.setReply(FeedReply::ok(gzipString(feedDocument(second, hostileStations("153.0")))));
    ServiceProcess svc(env.vars());
    ASSERT_TRUE(waitForStatus(env.port, "/api/stations", 200)) << svc.log();
    RawConn raw(env.dbPath);
    sqlite3_busy_timeout(raw.get(), 5000);
    // Fifteen rows from each generation, so 30 mean the second one is recorded as well.
    for (int i = 0; i < 200 && raw.count("station_prices") < 2 * static_cast<long long>(texts().size()); ++i)
        std::this_thread::sleep_for(20ms);
    const std::size_t n = texts().size();

    // /api/stations: each field read back exactly.
    auto stations = httpRequest(env.port, "GET", "/api/stations");
    ASSERT_TRUE(stations);
    expectJsonSafe("/api/stations", stations->body);
    json::value api = json::parse(stations->body);
    const json::array& list = api.at("stations").as_array();
    // Fatal on a mismatch, because the loop below indexes the list up to n.
    ASSERT_EQ(list.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(texts()[i].what);
        const std::string& kept = texts()[i].kept;
        EXPECT_EQ(str(list[i].at("name")), kept + " N");
        EXPECT_EQ(str(list[i].at("brand")), kept + " B");
        EXPECT_EQ(str(list[i].at("address")), kept + " A");
        EXPECT_EQ(str(list[i].at("postalCode")), kept + " P");
        EXPECT_EQ(str(list[i].at("region")), kept);
    }

    // /api/regions and the station deltas, keyed by the texts.
    auto regions = httpRequest(env.port, "GET", "/api/regions");
    ASSERT_TRUE(regions);
    expectJsonSafe("/api/regions", regions->body);
    std::vector<std::string> gotRegions;
    // The parsed value needs a name: as_array() refers into it, and a temporary inside the
    // range-for could be gone before the first pass.
    const json::value regionList = json::parse(regions->body);
    for (const json::value& v : regionList.as_array()) gotRegions.push_back(str(v));
    // Comparing vectors also catches a wrong order or a duplicate.
    EXPECT_EQ(gotRegions, keptRegions());
    auto deltas = httpRequest(env.port, "GET", "/api/station-deltas");
    ASSERT_TRUE(deltas);
    expectJsonSafe("/api/station-deltas", deltas->body);
    std::set<std::string> deltaKeys, wantAddresses;
    const json::value deltaMap = json::parse(deltas->body);
    for (const auto& kv : deltaMap.as_object()) deltaKeys.insert(std::string(kv.key()));
    for (const Text& t : texts()) wantAddresses.insert(t.kept + " A");
    EXPECT_EQ(deltaKeys, wantAddresses);

    // Each region's series is found by its exact bytes.
    for (const Text& t : texts()) {
        SCOPED_TRACE(t.what);
        auto series = httpRequest(env.port, "GET", "/api/stats/region?days=1&region=" + pct(t.kept));
        ASSERT_TRUE(series);
        EXPECT_EQ(json::parse(series->body).at("snapshots").as_array().size(), 2u) << series->body;
        auto content = httpRequest(env.port, "GET", "/stats/content?days=1&region=" + pct(t.kept));
        ASSERT_TRUE(content);
        EXPECT_EQ(content->status, 200u);
        // An empty series would start with "[]", so this also shows that the region matched some
        // history.
        EXPECT_TRUE(dataBlockText(content->body, "stats-data").starts_with("[{"));
    }

    // The map page: region options and the data script.
    for (const char* header : {"", "HX-Request"}) {
        SCOPED_TRACE(*header ? "fragment" : "whole page");
        std::vector<std::pair<std::string, std::string>> headers;
        // HX-Request is the header htmx sends with its requests; without it the whole page is
        // asked for.
        if (*header) headers.emplace_back(header, "true");
        auto map = httpRequest(env.port, "GET", "/map", headers);
        ASSERT_TRUE(map);
        ASSERT_EQ(map->status, 200u);
        for (const Text& t : texts()) {
            // Only texts with angle brackets must never appear raw. Accents, for example, may
            // stand as they are, and the option checks below cover the other texts.
            if (t.kept.find_first_of("<>") != std::string::npos) {
                EXPECT_EQ(map->body.find(t.kept), std::string::npos) << t.what << " stands raw in the page";
            }
        }
        auto opts = options(map->body, "region-select");
        // One option per region plus the leading one for all regions, whose value is empty.
        ASSERT_EQ(opts.size(), n + 1);
        EXPECT_EQ(opts[0], std::make_pair(std::string(), std::string("Toutes les régions")));
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(opts[i + 1].first, keptRegions()[i]);
            EXPECT_EQ(opts[i + 1].second, keptRegions()[i]);
        }

        // What a browser reads as the two data blocks.
        for (const char* id : {"map-stations", "map-deltas"}) {
            const std::string block = dataBlockText(map->body, id);
            expectNoRawSeparators(id, block);
            // Inside a script element, "<!--" followed by "<script" makes an HTML parser pass over
            // the next closing tag, so neither may occur. Tag names match in either case, hence
            // the lowering.
            EXPECT_EQ(lower(block).find("<!--"), std::string::npos);
            EXPECT_EQ(lower(block).find("<script"), std::string::npos);
        }
        boost::system::error_code ec;
        json::value embedded = json::parse(dataBlockText(map->body, "map-stations"), ec);
        ASSERT_FALSE(ec) << "the stations block ends early";
        EXPECT_EQ(json::value(mapStationsAsListed(embedded)), api.at("stations"));
        // Each change row names its station by place; every station here has one.
        json::value embeddedDeltas = json::parse(dataBlockText(map->body, "map-deltas"), ec);
        ASSERT_FALSE(ec) << "the deltas block ends early";
        std::set<std::string> changed;
        for (const json::value& row : embeddedDeltas.as_array()) {
            // The row's first element is an index into the station list, resolved here to an
            // address so that the page can be compared with the keys of /api/station-deltas.
            const std::size_t i = row.as_array().at(0).to_number<std::size_t>();
            changed.insert(std::string(api.at("stations").as_array().at(i).at("address").as_string()));
        }
        EXPECT_EQ(changed, deltaKeys);
    }

    // The statistics page: region options from the history.
    auto stats = httpRequest(env.port, "GET", "/stats");
    ASSERT_TRUE(stats);
    for (const Text& t : texts()) {
        if (t.kept.find_first_of("<>") != std::string::npos) {
            EXPECT_EQ(stats->body.find(t.kept), std::string::npos) << t.what << " stands raw in /stats";
        }
    }
    auto opts = options(stats->body, "stats-region-select");
    ASSERT_EQ(opts.size(), n + 1);
    // Starts at option 1, since the first one stands for no region of the feed.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(opts[i + 1], std::make_pair(keptRegions()[i], keptRegions()[i]));

    // The tables: byte for byte as kept.
    std::set<std::string> storedAddresses, storedRegions;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw.get(), "SELECT DISTINCT address FROM station_prices", -1, &st, nullptr);
    // Read as blob plus byte count, so the comparison covers the exact stored bytes and does not
    // depend on a terminator. DISTINCT has already folded the two generations into one row per
    // address.
    while (sqlite3_step(st) == SQLITE_ROW)
        storedAddresses.insert(std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                           static_cast<std::size_t>(sqlite3_column_bytes(st, 0))));
    // Released before st is reused, as the next prepare overwrites the pointer.
    sqlite3_finalize(st);
    sqlite3_prepare_v2(raw.get(), "SELECT DISTINCT region FROM region_snapshots", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        storedRegions.insert(std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(st, 0))));
    sqlite3_finalize(st);
    EXPECT_EQ(storedAddresses, wantAddresses);
    // Held in a variable because each call returns a new vector, and begin and end must come from
    // the same one.
    const std::vector<std::string> kept = keptRegions();
    EXPECT_EQ(storedRegions, std::set<std::string>(kept.begin(), kept.end()));
    EXPECT_EQ(svc.log().find("error"), std::string::npos) << svc.log();
}
