/*
 * Checks the statistics page at its two handlers: the shell, with the region selector and an empty
 * container, and the content that htmx loads into that container, with cards, chart and table. A
 * test first arranges rows through SQL, then calls shell() or content() and reads the answer as an
 * HTML tree. The chart's JSON block is parsed separately and compared with the rows or with the
 * store's own query. Rows dated by nowUtcMinus fall in the recent windows, while the fixed January
 * 2025 dates need days=0 to appear in the content.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/timefmt.hpp"
#include "support/sources.hpp"
#include "support/store_reads.hpp"
#include "web/cdn.hpp"
#include "web/chart_series.hpp"
#include "web/page_format.hpp"
#include "web/stats_page.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

// One aggregate to insert. A test sets only the leading members it cares about:
// Row{"2025-01-15T15:30:00Z"} keeps the default prices and 100 stations.
struct Row {
    std::string generatedAt;
    double regularAvg = 150, regularMin = 140, regularMax = 160, superAvg = 170, dieselAvg = 165;
    long long stationCount = 100;
};

class StatsPage : public testing::Test {
protected:
    // The handler gets the request only through readParams, so both the query and the HX-Request
    // header must come through there to have an effect.
    Response shell(const Request& req) { return handleStatsPage(readParams(req), sources()); }
    Response content(std::string query) {
        return handleStatsContent(readParams(makeRequest("/stats/content", std::move(query))), sources());
    }

    // The INSERT statements name no columns, so this order has to match the tables' own.
    // std::to_string writes a double with six decimals, 152.36 as 152.360000, which is enough for
    // the prices used here.
    static std::string values(const Row& r) {
        return std::to_string(r.regularAvg) + ", " + std::to_string(r.regularMin) + ", " +
               std::to_string(r.regularMax) + ", " + std::to_string(r.superAvg) + ", " + std::to_string(r.dieselAvg) +
               ", " + std::to_string(r.stationCount);
    }
    void addFleet(const Row& r) {
        tdb.exec("INSERT INTO snapshots VALUES (" + sqlText(r.generatedAt) + ", '2025-01-01T00:00:00Z', " + values(r) +
                 ")");
    }
    // The region takes the place of the second timestamp that a fleet row has. sqlText turns it
    // into an SQL literal, which matters for names that contain a quote.
    void addRegion(const std::string& region, const Row& r) {
        tdb.exec("INSERT INTO region_snapshots VALUES (" + sqlText(r.generatedAt) + ", " + sqlText(region) + ", " +
                 values(r) + ")");
    }

    static std::vector<std::string> texts(const std::vector<const HtmlNode*>& nodes) {
        std::vector<std::string> out;
        for (const HtmlNode* n : nodes) out.push_back(n->text());
        return out;
    }

    // Must stay above sources, which is built from tdb.db(): members are initialised in
    // declaration order and destroyed in reverse.
    TestDb tdb;
    TestSources sources{tdb.db(), embeddedTemplates()};
};

TEST_F(StatsPage, ShellFullPageOrFragment) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool fragment;
    };
    // Only the exact value "true" asks for the fragment, so "True" and "1" still get the full
    // page. The header's name matches in any letter case.
    const Case cases[] = {{{}, false},
                          {{{"HX-Request", "True"}}, false},
                          {{{"HX-Request", "1"}}, false},
                          {{{"hx-request", "true"}}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "(no header)" : c.headers[0].first + ": " + c.headers[0].second);
        Response r = shell(makeRequest("/stats", "", c.headers));
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(contentType(r), "text/html; charset=utf-8");
        HtmlDoc doc(bodyOf(r));
        // The message after << is evaluated only when the check fails, so front() is never called
        // on an empty list.
        EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
        EXPECT_EQ(doc.count("html"), c.fragment ? 0u : 1u);
        // The same three elements are expected in both forms: at the top level of a fragment, and
        // inside #content of the full page.
        const HtmlNode* holder = c.fragment ? &doc.root() : doc.one("#content");
        ASSERT_TRUE(holder);
        EXPECT_EQ(childSummary(*holder), (std::vector<std::string>{"div#page-stats", "template", "script"}));
        if (!c.fragment) {
            const HtmlNode* current = doc.one("#topnav a[aria-current=page]");
            ASSERT_TRUE(current);
            EXPECT_EQ(current->attr("id"), "nav-stats");
        }
    }
}

TEST_F(StatsPage, ShellContract) {
    HtmlDoc doc(bodyOf(shell(htmxRequest("/stats"))));
    const HtmlNode* page = doc.one("#page-stats");
    ASSERT_TRUE(page);
    EXPECT_EQ(childSummary(*page),
              (std::vector<std::string>{"h1", "div", "div#stats-content", "section#advice-method"}));
    EXPECT_EQ(page->elements()[0]->text(), "Statistiques des prix");

    const HtmlNode* controls = page->elements()[1];
    EXPECT_EQ(controls->attr("style"), "margin-bottom: 20px;");
    EXPECT_EQ(childSummary(*controls), (std::vector<std::string>{"select#stats-region-select", "input#stats-days"}));
    // The selector and the period buttons each send the other's value. This one includes
    // #stats-days, so choosing a region keeps the current period.
    const HtmlNode* select = doc.one("#stats-region-select");
    EXPECT_EQ(select->attr("name"), "region");
    EXPECT_EQ(select->attr("aria-label"), "Région");
    EXPECT_EQ(select->attr("style"),
              "padding: 6px 10px; font-size: 13px; border: 1px solid var(--border); border-radius: 6px; "
              "background: var(--secondary); color: var(--secondary-foreground); cursor: pointer; min-width: 220px;");
    EXPECT_EQ(select->attr("hx-get"), "/stats/content");
    EXPECT_EQ(select->attr("hx-target"), "#stats-content");
    EXPECT_EQ(select->attr("hx-include"), "#stats-days");
    EXPECT_EQ(select->attr("hx-trigger"), "change");
    const HtmlNode* days = doc.one("#stats-days");
    EXPECT_EQ(days->attr("type"), "hidden");
    EXPECT_EQ(days->attr("name"), "days");
    // Must agree with the days=7 in the container's first request below; otherwise the first
    // change of region would also change the period.
    EXPECT_EQ(days->attr("value"), "7");

    const HtmlNode* container = doc.one("#stats-content");
    EXPECT_EQ(container->attr("hx-get"), "/stats/content?days=7");
    // The shell holds no figures itself: htmx requests the content once this container has loaded,
    // and innerHTML replaces the placeholder while the container stays as the target for later
    // swaps.
    EXPECT_EQ(container->attr("hx-trigger"), "load");
    EXPECT_EQ(container->attr("hx-swap"), "innerHTML");
    ASSERT_EQ(container->elements().size(), 1u);
    const HtmlNode* placeholder = container->elements()[0];
    EXPECT_EQ(placeholder->attr("style"), "text-align: center; color: var(--muted-foreground); padding: 40px 0;");
    EXPECT_EQ(placeholder->text(), "Chargement…");

    // Chart.js, inert until the page is swapped in over another, then the page's script.
    auto scripts = doc.all("script");
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(scripts[0]->parent && scripts[0]->parent->tag == "template");
    // The entry is picked by position, so reordering kCdnAssets means changing this index too.
    EXPECT_EQ(scripts[0]->attr("integrity"), kCdnAssets[7].integrity);
    EXPECT_EQ(scripts[1]->attr("src"), "/stats.js");
}

TEST_F(StatsPage, RegionOptionsFromHistorySortedAndEscaped) {
    const std::string tricky = "Q&R <i>\"x\" 'y'";
    // c_str() keeps the whole list of one type, const char*, and each entry is then converted to a
    // std::string.
    for (const std::string region : {"Montérégie", "Montréal", "Laval", tricky.c_str()}) {
        addRegion(region, Row{"2025-01-15T15:30:00Z"});
        // A second aggregate for the same region: the selector must still offer each name once.
        addRegion(region, Row{"2025-01-15T15:35:00Z"});
    }
    const std::string html = bodyOf(shell(makeRequest("/stats")));
    HtmlDoc doc(html);
    EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
    std::vector<std::string> values;
    for (const HtmlNode* o : doc.all("#stats-region-select option")) {
        values.push_back(o->attr("value").value_or("<none>"));
        EXPECT_EQ(o->text(), values.back().empty() ? "Toutes les régions" : values.back());
    }
    // The order is by bytes, not by French collation: after "Mont", the 'r' of Montréal (0x72)
    // comes before the first byte of 'é' (0xC3), so Montréal precedes Montérégie.
    EXPECT_EQ(values, (std::vector<std::string>{"", "Laval", "Montréal", "Montérégie", tricky}));
    // An <i> element here would mean that the region's name had been read as markup instead of
    // text.
    EXPECT_EQ(doc.count("#stats-region-select i"), 0u);
}

TEST_F(StatsPage, RegionsQueryFailureLeavesTheDefaultOption) {
    tdb.exec("DROP TABLE region_snapshots");
    // The capture must begin before the request and end right after it, so that the log holds what
    // the handler wrote to stderr.
    testing::internal::CaptureStderr();
    Response r = shell(makeRequest("/stats"));
    const std::string log = testing::internal::GetCapturedStderr();
    // The region list is optional to the shell: its failure is logged and the page still answers
    // 200, unlike a failed snapshot query, which makes the content answer 500.
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(log.find("query regions: "), std::string::npos) << log;
    HtmlDoc doc(bodyOf(r));
    EXPECT_EQ(texts(doc.all("#stats-region-select option")), (std::vector<std::string>{"Toutes les régions"}));
}

TEST_F(StatsPage, ContentIsAlwaysTheFragment) {
    for (auto headers : {std::vector<std::pair<std::string, std::string>>{},
                         std::vector<std::pair<std::string, std::string>>{{"HX-Request", "true"}}}) {
        Response r = handleStatsContent(readParams(makeRequest("/stats/content", "", headers)), sources());
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(contentType(r), "text/html; charset=utf-8");
        HtmlDoc doc(bodyOf(r));
        EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
        EXPECT_EQ(doc.count("html") + doc.count("#topnav") + doc.count("style"), 0u);
        // The three blocks are the cards, the chart and the recent history, in the same form with
        // or without the htmx header.
        EXPECT_EQ(childSummary(doc.root()), (std::vector<std::string>{"div", "div", "div"}));
    }
}

TEST_F(StatsPage, PeriodButtonMarkedByDays) {
    struct Case {
        std::string query;
        const char* active;  // label of the marked button, or null
    };
    // Empty, malformed and negative values fall back to 7 days. Zero in any spelling, such as 00
    // or an encoded +0, means the whole history. 14 is accepted as a period but has no button, so
    // none is marked.
    const Case cases[] = {
        {"", "7 jours"},          {"days=", "7 jours"},  {"days=abc", "7 jours"}, {"days=-5", "7 jours"},
        {"days=%207", "7 jours"}, {"days=7", "7 jours"}, {"days=30", "30 jours"}, {"days=0", "Tout"},
        {"days=00", "Tout"},      {"days=%2B0", "Tout"}, {"days=-0", "Tout"},     {"days=14", nullptr},
        {"days=1.5", "7 jours"},
    };
    struct Button {
        const char* label;
        const char* period;
    };
    const Button buttons[] = {{"7 jours", "7"}, {"30 jours", "30"}, {"Tout", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("query=" + c.query);
        Response r = content(c.query);
        ASSERT_EQ(r.status, 200u) << bodyOf(r);
        HtmlDoc doc(bodyOf(r));
        auto btns = doc.all(".chart-wrap .range-btns button.range-btn");
        // Stops the test here if a button is missing, since the loop below indexes btns up to 2.
        ASSERT_EQ(btns.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(btns[i]->text(), buttons[i].label);
            // The null check has to come first, because building a std::string from a null pointer
            // is undefined.
            const bool active = c.active && std::string(c.active) == buttons[i].label;
            EXPECT_EQ(btns[i]->hasClass("active"), active) << i;
            EXPECT_EQ(btns[i]->attr("aria-pressed"), active ? "true" : "false") << i;
            // An id of its own: the focus finds the new button after the swap.
            EXPECT_EQ(btns[i]->attr("id"), std::string("range-") + buttons[i].period);
            EXPECT_EQ(btns[i]->attr("hx-get"), "/stats/content");
            EXPECT_EQ(btns[i]->attr("hx-target"), "#stats-content");
            // The counterpart of the selector's hx-include: a button sends its own days through
            // hx-vals and takes the region from the selector.
            EXPECT_EQ(btns[i]->attr("hx-include"), "#stats-region-select");
            EXPECT_EQ(btns[i]->attr("hx-vals"), std::string("{\"days\":\"") + buttons[i].period + "\"}");
            // /stats.js keeps the period for the region selector: no inline handler.
            EXPECT_FALSE(btns[i]->has("onclick"));
        }
    }
}

TEST_F(StatsPage, CardsAndRowsFormatTheLatestAggregate) {
    addFleet(Row{"2025-01-14T10:00:00Z", 140, 130, 150, 160, 170, 900});
    // The values probe the formatting: 152.36 rounds to 152.4 and 199.96 to 200.0. A price of 0
    // counts as absent and shows a dash, while 0.04 is a price and shows 0.0.
    addFleet(Row{"2025-01-15T15:30:00Z", 152.36, 0.04, 199.96, 0, 160, 1234});
    // Both rows have fixed dates, so only the unlimited period is sure to include them.
    HtmlDoc doc(bodyOf(content("days=0")));
    EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();

    auto cards = doc.all(".stat-cards article.card");
    ASSERT_EQ(cards.size(), 6u);
    const std::string titles[] = {"Régulier — Moyenne", "Régulier — Min",   "Régulier — Max",
                                  "Super — Moyenne",    "Diesel — Moyenne", "Stations relevées"};
    const std::string values[] = {"152.4", "0.0", "200.0", "—", "160.0", "1234"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(childSummary(*cards[i]), (std::vector<std::string>{"header", "p", "p"}));
        EXPECT_EQ(doc.one(*cards[i], "header p")->text(), titles[i]);
        EXPECT_EQ(doc.one(*cards[i], "p.stat-value")->text(), values[i]) << titles[i];
        EXPECT_EQ(doc.one(*cards[i], "p.stat-sub")->text(), i < 5 ? "¢/L" : "à la dernière mise à jour");
    }

    auto heads = texts(doc.all(".table-wrap table thead th"));
    EXPECT_EQ(heads, (std::vector<std::string>{"Date", "Régulier moy.", "Régulier min", "Régulier max", "Super moy.",
                                               "Diesel moy.", "Stations"}));
    // Newest first, although the older row was inserted first. Times are shown in local time, five
    // hours behind UTC in January: 15:30Z reads 10 h 30.
    auto rows = doc.all(".table-wrap table tbody tr");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(texts(rows[0]->elements()),
              (std::vector<std::string>{"15 janv. 2025, 10 h 30", "152.4¢", "0.0¢", "200.0¢", "—", "160.0¢", "1234"}));
    EXPECT_EQ(texts(rows[1]->elements()), (std::vector<std::string>{"14 janv. 2025, 05 h 00", "140.0¢", "130.0¢",
                                                                    "150.0¢", "160.0¢", "170.0¢", "900"}));
}

TEST_F(StatsPage, TableHoldsTheNewestTenChartEveryAggregate) {
    // Row i is 12 - i hours old and carries 100 + i stations, so the station count identifies a
    // row: 100 is the oldest and 111 the newest.
    for (int i = 0; i < 12; ++i)
        addFleet(Row{nowUtcMinus(std::chrono::hours(12 - i)), 150, 140, 160, 170, 165, 100 + i});
    HtmlDoc doc(bodyOf(content("")));
    std::vector<std::string> counts;
    for (const HtmlNode* tr : doc.all("tbody tr")) counts.push_back(tr->elements().back()->text());
    // The table runs from newest to oldest and drops the two oldest rows, 100 and 101. The chart
    // data below keeps all twelve, oldest first.
    EXPECT_EQ(counts, (std::vector<std::string>{"111", "110", "109", "108", "107", "106", "105", "104", "103", "102"}));

    ASSERT_EQ(doc.count("canvas#stats-chart-canvas"), 1u);
    auto data = boost::json::parse(dataBlock(doc, "stats-data"));
    ASSERT_TRUE(data.is_array());
    ASSERT_EQ(data.as_array().size(), 12u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(data.as_array()[i].at("stationCount").to_number<long long>(), 100 + static_cast<long long>(i));
    // The data block comes right after the canvas, inside the chart block.
    const HtmlNode* chart = doc.all(".chart-wrap")[0];
    EXPECT_EQ(childSummary(*chart), (std::vector<std::string>{"h2", "p", "div", "div", "script#stats-data"}));
    EXPECT_TRUE(chart->elements()[3]->hasClass("chart-box"));
    EXPECT_EQ(childSummary(*chart->elements()[3]), (std::vector<std::string>{"canvas#stats-chart-canvas"}));
    EXPECT_EQ(chart->elements()[0]->text(), "Évolution des prix");
    EXPECT_EQ(chart->elements()[1]->text(), "Prix moyen par carburant (¢/L)");
    EXPECT_TRUE(chart->elements()[1]->hasClass("chart-subtitle"));
}

TEST_F(StatsPage, RegionSeriesAndBadTimestamps) {
    // This row has the older position in the series, so it comes first in the chart data and last
    // in the table.
    addRegion("Montréal", Row{nowUtcMinus(std::chrono::hours(2)), 155, 150, 160, 0, 0, 40});
    addRegion("Montréal", Row{"not-a-time", 156, 150, 160, 0, 0, 41});  // sorts after digits: inside the window
    addRegion("Laval", Row{nowUtcMinus(std::chrono::hours(1)), 149, 140, 160, 0, 0, 7});
    HtmlDoc doc(bodyOf(content("region=Montr%C3%A9al&days=7")));
    auto rows = doc.all("tbody tr");
    // Two rows, not three: the Laval aggregate is the most recent valid one but belongs to another
    // region.
    ASSERT_EQ(rows.size(), 2u);
    // A timestamp that can't be parsed costs the row only its date; the other cells are still
    // filled.
    EXPECT_EQ(rows[0]->elements()[0]->text(), "—");
    EXPECT_EQ(rows[0]->elements().back()->text(), "41");
    EXPECT_EQ(rows[1]->elements().back()->text(), "40");
    auto data = boost::json::parse(dataBlock(doc, "stats-data"));
    ASSERT_EQ(data.as_array().size(), 2u);
    // Region rows are stored without a second timestamp, and the record carries an empty string
    // rather than leaving the key out.
    EXPECT_EQ(data.as_array()[0].at("fetchedAt").as_string(), "");
}

TEST_F(StatsPage, NoDataState) {
    addFleet(Row{"2025-01-15T15:30:00Z"});  // outside any recent window
    // Two ways to get an empty series: the default 7 days miss the old row, and an unknown region
    // matches nothing even without a time limit.
    for (const std::string query : {"", "region=Nowhere&days=0"}) {
        SCOPED_TRACE("query=" + query);
        Response r = content(query);
        EXPECT_EQ(r.status, 200u);
        HtmlDoc doc(bodyOf(r));
        EXPECT_TRUE(doc.problems().empty());
        for (const HtmlNode* v : doc.all(".stat-cards p.stat-value")) EXPECT_EQ(v->text(), "—");
        EXPECT_EQ(doc.count(".stat-cards p.stat-value"), 6u);
        EXPECT_EQ(doc.count("canvas"), 0u);
        EXPECT_EQ(doc.count("script#stats-data"), 0u);
        // Without data there must be neither a canvas nor a data block, so the content holds no
        // script at all.
        EXPECT_EQ(doc.count("script"), 0u);
        const HtmlNode* none = doc.one(".chart-wrap p.no-data");
        ASSERT_TRUE(none);
        EXPECT_EQ(none->text(), "Pas encore assez de données historiques.");
        auto rows = doc.all("tbody tr");
        ASSERT_EQ(rows.size(), 1u);
        ASSERT_EQ(rows[0]->elements().size(), 1u);
        const HtmlNode* cell = rows[0]->elements()[0];
        // Spans the seven columns of the history table, so it has to follow when a column is added
        // or removed.
        EXPECT_EQ(cell->attr("colspan"), "7");
        EXPECT_EQ(cell->attr("style"), "text-align: center; color: var(--muted-foreground);");
        EXPECT_EQ(cell->text(), "Aucune donnée");
        const HtmlNode* history = doc.all(".chart-wrap")[1];
        EXPECT_EQ(history->elements()[0]->text(), "Historique récent");
        EXPECT_EQ(history->elements()[1]->text(), "10 dernières mises à jour");
    }
}

TEST_F(StatsPage, QueryFailureAnswers500) {
    // Only the fleet table is dropped, and the request names no region, so it is this table's
    // query that fails.
    tdb.exec("DROP TABLE snapshots");
    Response r = content("days=7");
    EXPECT_EQ(r.status, 500u);
    EXPECT_TRUE(bodyOf(r).starts_with("db query: ")) << bodyOf(r);
    EXPECT_EQ(contentType(r), "text/plain; charset=utf-8");
}

// A period of more aggregates than the chart takes: the chart gets equal-span
// summaries, the cards and the table the exact newest aggregates.
TEST_F(StatsPage, LongPeriodsChartSummariesCardsAndTableStayExact) {
    // At five minutes apart, 2500 rows reach back 12500 minutes, about 8.7 days. That fits in 30
    // days but not in 7, so days=0 and days=30 both cover every row and can share one set of
    // expected values.
    constexpr int kRows = 2500;
    // A single transaction spares SQLite a commit for each of the 2500 inserts.
    std::string sql = "BEGIN;";
    for (int i = 0; i < kRows; ++i) {
        Row r{nowUtcMinus(std::chrono::minutes(5 * (kRows - i))),
              150 + i * 0.01,
              140.0 - (i % 5),
              160.0 + (i % 11),
              170,
              0,
              1000 + i};
        sql +=
            "INSERT INTO snapshots VALUES (" + sqlText(r.generatedAt) + ", '2025-01-01T00:00:00Z', " + values(r) + ");";
    }
    tdb.exec(sql + "COMMIT;");
    // The expected values are read back from the store, in time order, so the checks compare with
    // what was really stored and not with the numbers computed above.
    auto read = querySnapshots(tdb.db(), "", "0");
    ASSERT_TRUE(read);
    const std::vector<Snapshot> exact = *read;
    ASSERT_EQ(exact.size(), static_cast<std::size_t>(kRows));

    for (const std::string query : {"days=0", "days=30"}) {
        SCOPED_TRACE(query);
        HtmlDoc doc(bodyOf(content(query)));
        EXPECT_TRUE(doc.problems().empty()) << doc.problems().front();
        auto data = boost::json::parse(dataBlock(doc, "stats-data"));
        const auto& records = data.as_array();
        // The summaries must stay within the limit and also use more than nine tenths of it, so a
        // chart thinned far more than needed fails as well.
        EXPECT_LE(records.size(), kChartRecords);
        EXPECT_GT(records.size(), kChartRecords * 9 / 10);
        // Each record closes with its span's last aggregate, in time order.
        for (std::size_t i = 1; i < records.size(); ++i)
            EXPECT_LT(records[i - 1].at("generatedAt").as_string(), records[i].at("generatedAt").as_string());
        // The last summary must end on the newest aggregate itself; otherwise the chart would stop
        // short of the figures on the cards.
        EXPECT_EQ(records.back().at("generatedAt").as_string(), exact.back().GeneratedAt);
        EXPECT_EQ(records.back().at("stationCount").to_number<long long>(), exact.back().StationCount);

        const Snapshot& last = exact.back();
        // The newest regular average is 150 + 2499 * 0.01 = 174.99, shown as 175.0. A mean over
        // the last span could give another figure.
        EXPECT_EQ(doc.all(".stat-cards p.stat-value")[0]->text(), fmtPrice(last.RegularAvg));
        EXPECT_EQ(doc.all(".stat-cards p.stat-value")[5]->text(), std::to_string(last.StationCount));
        auto rows = doc.all("tbody tr");
        ASSERT_EQ(rows.size(), 10u);
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_EQ(rows[i]->elements().back()->text(), std::to_string(exact[exact.size() - 1 - i].StationCount));

        const HtmlNode* canvas = doc.one("canvas#stats-chart-canvas");
        ASSERT_TRUE(canvas);
        EXPECT_EQ(canvas->attr("role"), "img");
        const std::string label = canvas->attr("aria-label").value_or("");
        EXPECT_NE(label.find("Dernières moyennes : Régulier " + fmtPrice(last.RegularAvg) +
                             " ¢/L, Super 170.0 ¢/L, "
                             "Diesel —."),
                  std::string::npos)
            << label;
        // From 150.00 to 174.99 is +24.99, shown as +25.0. Super never moves and shows +0.0, while
        // diesel is 0 in every row and so has no change to give.
        EXPECT_NE(label.find("Variation sur la période : Régulier +25.0 ¢/L, Super +0.0 ¢/L, Diesel —."),
                  std::string::npos)
            << label;
    }
}

// Up to the limit the chart gets every aggregate, exactly as the API writes them.
TEST_F(StatsPage, ShortPeriodsChartEveryAggregate) {
    std::string sql = "BEGIN;";
    // Row i is 2 * (kChartRecords - i) minutes old, which puts exactly kChartRecords rows in the
    // table. Seven days are 10080 minutes, so the oldest row stays inside the window only while
    // kChartRecords is below 5040.
    for (std::size_t i = 0; i < kChartRecords; ++i)
        sql += "INSERT INTO snapshots VALUES (" + sqlText(nowUtcMinus(std::chrono::minutes(2 * (kChartRecords - i)))) +
               ", '2025-01-01T00:00:00Z', 150.123, 140, 160, 170, 180, " + std::to_string(i) + ");";
    tdb.exec(sql + "COMMIT;");
    HtmlDoc doc(bodyOf(content("days=7")));
    const std::string json = dataBlock(doc, "stats-data");
    // The same region and period as the request above, so both sides encode the same rows.
    auto read = querySnapshots(tdb.db(), "", "7");
    ASSERT_TRUE(read);
    std::string api;
    ASSERT_TRUE(encodeSnapshots(*read, api));
    // Compares the raw text, before any parsing, so a difference in key order or number format
    // fails too.
    EXPECT_EQ(json, api);
    EXPECT_EQ(boost::json::parse(json).as_array().size(), kChartRecords);
}

}  // namespace
