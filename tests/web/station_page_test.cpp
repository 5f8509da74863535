// The station page and its JSON, answered from the live list and the
// store: addresses that need escaping at every step, the answers for an
// unknown or missing address, and the same figures on the page and in the API.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "common/timefmt.hpp"
#include "store/record.hpp"
#include "support/sources.hpp"
#include "support/stations.hpp"
#include "web/station_page.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

class StationPage : public testing::Test {
protected:
    // The live list, also recorded as generations two hours and one hour ago.
    void liveAndRecorded(std::vector<Station> earlier, std::vector<Station> now) {
        testing::internal::CaptureStderr();
        // Both stamps from one instant, so a second ticking between them changes nothing.
        const auto base = std::chrono::system_clock::now();
        earlierAt = formatUtc(base - 2h);
        nowAt = formatUtc(base - 1h);
        EXPECT_TRUE(recordFetch(tdb.db(), StationsResponse{earlierAt, earlier}));
        auto r = std::make_shared<StationsResponse>(StationsResponse{nowAt, now});
        EXPECT_TRUE(recordFetch(tdb.db(), *r));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        sources.publishLive(makeGeneration(r));
    }
    static std::string query(const std::string& address) {
        return "address=" + boost::urls::encode(address, boost::urls::unreserved_chars);
    }
    Response api(const std::string& q) {
        return handleStationApi(readParams(makeRequest("/api/station", q)), sources());
    }
    Response page(const Request& r) { return handleStationPage(readParams(r), sources()); }

    TestDb tdb;
    TestSources sources{tdb.db(), embeddedTemplates()};
    std::string earlierAt, nowAt;  // the two recorded generations
};

TEST_F(StationPage, AddressesRoundTripThroughLinkPageAndApi) {
    const std::string addresses[] = {
        "12 rue A & fils",
        "34 boul. B #2",
        "100% rue C",
        "56 ch. de l'\xC3\x89glise, Qu\xC3\xA9"
        "bec",
        "<b>7</b> rue <script>alert(1)</script>",
        "8 rue D ",
        "8 rue D",
    };
    std::vector<Station> earlier, now;
    double p = 150;
    for (const std::string& a : addresses) {
        earlier.push_back(testStation(a, "Laval", p));
        now.push_back(testStation(a, "Laval", p + 3));
        p += 1;
    }
    liveAndRecorded(earlier, now);
    p = 153;
    for (const std::string& a : addresses) {
        SCOPED_TRACE(a);
        // The API: this station and no other, with its own two generations.
        Response r = api(query(a));
        ASSERT_EQ(r.status, 200u) << bodyOf(r);
        EXPECT_EQ(contentType(r), "application/json");
        const std::string body = bodyOf(r);
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(body.back(), '\n');
        EXPECT_EQ(body.find('<'), std::string::npos);
        auto v = boost::json::parse(body).as_object();
        EXPECT_EQ(v.at("station").at("address").as_string(), a);
        EXPECT_EQ(v.at("station").at("regular").to_number<double>(), p);
        EXPECT_EQ(v.at("prices").as_array().size(), 2u);
        EXPECT_EQ(v.at("daily").as_array().size(), generationDay(earlierAt) == generationDay(nowAt) ? 1u : 2u);

        // The page: the address for its card, the same JSON for the card and
        // the chart, nothing of the address as markup.
        Response pg = page(makeRequest("/station", query(a)));
        ASSERT_EQ(pg.status, 200u);
        HtmlDoc doc(bodyOf(pg));
        EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
        EXPECT_EQ(doc.count("b"), 0u);
        // layout: htmx, Oat and Chart.js, app.js, alerts.js and offline.js; the
        // page: data, Chart.js again for a swap over another page, its script
        EXPECT_EQ(doc.count("script"), 3u + 3u + 3u);
        ASSERT_TRUE(doc.one("#station-card"));
        EXPECT_EQ(doc.one("#station-card")->attr("data-address").value_or(""), a);
        EXPECT_EQ(dataBlock(doc, "station-data"), body.substr(0, body.size() - 1));
        // Named by its station, in the heading and the document's title.
        const std::string name(v.at("station").at("name").as_string());
        auto h1 = doc.all("h1");
        ASSERT_EQ(h1.size(), 1u);
        EXPECT_EQ(h1[0]->text(), name);
        EXPECT_EQ(doc.one("title")->text(), name + " — Vorlane Québec");
        p += 1;
    }
    // "+" in a query is a space, as browsers send forms; %2B is a plus.
    EXPECT_EQ(api("address=8+rue+D+").status, 200u);
    EXPECT_EQ(api("address=8%2Brue").status, 404u);
}

TEST_F(StationPage, UnknownMissingAndHistoryOnly) {
    liveAndRecorded({testStation("1 rue A", "Laval", 150), testStation("2 rue gone", "Laval", 151)},
                    {testStation("1 rue A", "Laval", 151)});
    struct Case {
        std::string query;
        unsigned status;
        const char* text;
    } cases[] = {
        {"", 400, "missing address\n"},
        {"address=", 400, "missing address\n"},
        {"other=1", 400, "missing address\n"},
        {"address=9%20rue%20Z", 404, "station not found\n"},
        {"address=1%20rue%20a", 404, "station not found\n"},  // bytes, not case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Response r = api(c.query);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(bodyOf(r), c.text);
        EXPECT_EQ(contentType(r), "text/plain; charset=utf-8");
        Response pg = page(makeRequest("/station", c.query));
        EXPECT_EQ(pg.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(bodyOf(pg), c.text);
            continue;
        }
        // 404 inside the page shell, whole or as the fragment.
        for (bool fragment : {false, true}) {
            Response nf = fragment ? page(htmxRequest("/station", c.query)) : pg;
            EXPECT_EQ(nf.status, 404u);
            EXPECT_EQ(contentType(nf), "text/html; charset=utf-8");
            HtmlDoc doc(bodyOf(nf));
            EXPECT_EQ(doc.count("#topnav"), fragment ? 0u : 1u);
            EXPECT_EQ(doc.count("[aria-current]"), 0u);
            ASSERT_TRUE(doc.one("#page-station"));
            EXPECT_EQ(doc.one("#page-station")->attr("data-title"), "Station introuvable — Vorlane Québec");
            auto h1 = doc.all("h1");
            ASSERT_EQ(h1.size(), 1u);
            EXPECT_EQ(h1[0]->text(), "Station introuvable");
            // One sentence, and the ways on: the map and its search.
            EXPECT_EQ(doc.all("#page-station p").size(), 2u);
            std::vector<std::string> links;
            for (const HtmlNode* a : doc.all("#page-station a")) links.push_back(a->attr("href").value_or(""));
            EXPECT_EQ(links, (std::vector<std::string>{"/map", "/map#recherche"}));
            if (!fragment) EXPECT_EQ(doc.one("title")->text(), "Station introuvable — Vorlane Québec");
        }
    }

    // Only in the history: the station is null, its prices are there.
    Response r = api("address=2%20rue%20gone");
    ASSERT_EQ(r.status, 200u);
    auto v = boost::json::parse(bodyOf(r)).as_object();
    EXPECT_TRUE(v.at("station").is_null());
    EXPECT_TRUE(v.at("delta").is_null());
    EXPECT_EQ(v.at("prices").as_array().size(), 1u);
    EXPECT_EQ(boost::json::serialize(v.at("rank")), R"({"regular":null,"super":null,"diesel":null})");
    HtmlDoc doc(bodyOf(page(makeRequest("/station", "address=2%20rue%20gone"))));
    ASSERT_TRUE(doc.one("#station-card"));
    EXPECT_EQ(doc.one("#station-card")->attr("data-address").value_or(""), "2 rue gone");
}

TEST_F(StationPage, PageAndApiShowTheSameFigures) {
    liveAndRecorded({testStation("1 rue A", "Laval", 150, 170), testStation("2 rue B", "Laval", 149, 0, 160),
                     testStation("3 rue C", "Laval", 152)},
                    {testStation("1 rue A", "Laval", 153, 170), testStation("2 rue B", "Laval", 149, 0, 160),
                     testStation("3 rue C", "Laval", 149)});
    const std::string body = bodyOf(api("address=1%20rue%20A"));
    auto v = boost::json::parse(body).as_object();
    // The exact shape, keys in order; the generations are the two recorded.
    const std::string g1 = earlierAt, g2 = nowAt;
    std::string want = R"({"station":{"name":"Station 1 rue A","brand":"Shell","address":"1 rue A","region":"Laval",)"
                       R"("postalCode":"H0H 0H0","lat":45.5,"lng":-73.6,"regular":153,"super":170,"diesel":0},)"
                       R"("delta":{"regular":2,"super":0,"diesel":null,"elapsedHours":1},)"
                       R"("prices":[{"generatedAt":")" +
                       g1 +
                       R"(","regular":150,"super":170,"diesel":0},)"
                       R"({"generatedAt":")" +
                       g2 + R"(","regular":153,"super":170,"diesel":0}],"daily":)";
    EXPECT_EQ(body.substr(0, want.size()), want);
    const std::string tail = R"(,"lastChange":{"regular":")" + g2 +
                             R"(","super":null,"diesel":null},)"
                             R"("rank":{"regular":{"rank":3,"of":3,"region":"Laval","regionAvg":150.33333333333334},)"
                             R"("super":{"rank":1,"of":1,"region":"Laval","regionAvg":170},"diesel":null}})"
                             "\n";
    ASSERT_GT(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

    HtmlDoc doc(bodyOf(page(makeRequest("/station", "address=1%20rue%20A"))));
    EXPECT_EQ(doc.count("[aria-current]"), 0u);
    EXPECT_EQ(doc.count("#station-days tbody tr"), v.at("daily").as_array().size());

    // The fragment: the page's content alone, with its two scripts.
    HtmlDoc frag(bodyOf(page(htmxRequest("/station", "address=1%20rue%20A"))));
    EXPECT_EQ(frag.count("#topnav"), 0u);
    EXPECT_EQ(childSummary(frag.root()), (std::vector<std::string>{"div#page-station"}));
    EXPECT_EQ(frag.count("script[src=\"/station.js\"]"), 1u);
}

// The page and its JSON hold until the oldest row of the 48 hours leaves
// (the elapsed times are the page script's own).
TEST_F(StationPage, AnswersSayUntilWhenTheyHold) {
    liveAndRecorded({testStation("1 rue A", "Laval", 150)}, {testStation("1 rue A", "Laval", 151)});
    const auto leaves = std::chrono::system_clock::time_point(
        std::chrono::seconds(parseRfc3339(earlierAt)->unixSeconds + 48 * 3600 + 1));
    Response page = handleStationPage(readParams(makeRequest("/station", "address=1%20rue%20A")), sources());
    Response json = handleStationApi(readParams(makeRequest("/api/station", "address=1%20rue%20A")), sources());
    EXPECT_EQ(page.heldUntil, leaves);
    EXPECT_EQ(json.heldUntil, leaves);
}

}  // namespace
