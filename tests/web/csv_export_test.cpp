// The CSV downloads, read the way a client gets them: piece by piece until
// the source ends.
#include <gtest/gtest.h>

#include <sstream>

#include "web/csv_export.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

// Every piece of a streamed answer, and how many there were.
struct Drained {
    std::string text;
    int pieces = 0;
};
// An empty piece marks the end of the stream and is not counted. A failed piece also stops the
// loop, with the failure recorded and the text so far returned.
Drained drain(const Response& r) {
    Drained d;
    EXPECT_TRUE(r.stream);
    if (!r.stream) return d;
    for (;;) {
        auto piece = r.stream->next();
        EXPECT_TRUE(piece) << piece.error().message;
        if (!piece || piece->empty()) return d;
        d.text += *piece;
        ++d.pieces;
    }
}

// Splits at CRLF and drops the terminators. A lone line feed stays inside its line, and text after
// the last CRLF fails the test.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "a line without CRLF";
        // Without this, end + 2 would wrap round to 1 and the loop would start over.
        if (end == std::string::npos) break;
        out.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return out;
}

// Uses the same time for both time columns and leaves diesel at 0, which stands for a missing
// price, as does a super of 0.
std::string fleetRow(const std::string& at, double regular, double super) {
    return "INSERT INTO snapshots VALUES (" + sqlText(at) + ", " + sqlText(at) + ", " + std::to_string(regular) +
           ", 150, 199.9, " + std::to_string(super) + ", 0, 2281);";
}

TEST(StatsCsv, AllHistoryAcrossPagesOnceEachInOrder) {
    TestDb tdb;
    // More rows than three pages, stamped in UTC but one in another zone.
    const int n = static_cast<int>(3 * kCsvPageRows + 7);
    // One transaction for all the inserts; otherwise SQLite would commit each row separately.
    std::string sql = "BEGIN;";
    // Row i lies 5 × (n - i) minutes plus 48 hours back, so i = 0 is the oldest. Only i = 3 has no
    // super price.
    for (int i = 0; i < n; ++i)
        sql += fleetRow(agoUtc(std::chrono::minutes(5) * (n - i) + std::chrono::hours(48)), 170, i == 3 ? 0 : 190.5);
    // Comes out as 14:00:00.25Z: four hours are added for the offset and the trailing zero of the
    // fraction goes.
    sql += fleetRow("2030-01-01T10:00:00.250-04:00", 171.25, 0);
    tdb.side().exec(sql + "COMMIT;");

    Response r = handleStatsCsv(makeRequest("/api/stats.csv", "days=0"), tdb.db());
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"vorlane-stats-quebec-all.csv\"");
    const Drained d = drain(r);
    // Three full pages, then one with the 8 rows left: the 7 extra and the one in another zone.
    // The header has to travel with a page, since a piece of its own would make five.
    EXPECT_EQ(d.pieces, 4);
    const auto rows = lines(d.text);
    // The header, the n rows and the one in another zone.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n + 2));
    EXPECT_EQ(rows[0], "generatedAt,fetchedAt,regularAvg,regularMin,regularMax,superAvg,dieselAvg,stationCount");
    // Starts at 2 to leave out the header. Each line begins with its UTC time, so comparing text
    // compares times, and the strict order also catches a row repeated at a page boundary.
    for (std::size_t i = 2; i < rows.size(); ++i) ASSERT_LT(rows[i - 1], rows[i]) << i;  // oldest first, no repeat
    // A missing price is an empty field; times in UTC.
    EXPECT_TRUE(rows[4].ends_with(",170,150,199.9,,,2281")) << rows[4];
    EXPECT_TRUE(rows[5].ends_with(",170,150,199.9,190.5,,2281")) << rows[5];
    EXPECT_EQ(rows.back(), "2030-01-01T14:00:00.25Z,2030-01-01T14:00:00.25Z,171.25,150,199.9,,,2281");
}

TEST(StatsCsv, PeriodsAndRegionsAsTheApiHasThem) {
    TestDb tdb;
    // The accents, comma and quotes put URL decoding, CSV quoting and the file name to work at
    // once.
    const std::string region = "Gasp\xC3\xA9sie, \"\xC3\x8Eles\"";
    std::string sql;
    // Ages chosen around the periods asked for: 5 and 7 days take in the rows of 1 and 3 days, 30
    // days adds the one of 10, and only all history reaches 40. An absent or unreadable period
    // counts as 7 days.
    for (int days : {1, 3, 10, 40}) {
        const std::string at = agoUtc(std::chrono::hours(24 * days));
        sql += fleetRow(at, 170 + days, 190);
        sql += "INSERT INTO region_snapshots VALUES (" + sqlText(at) + ", " + sqlText(region) +
               ", 180, 175, 185, 0, 0, 3);";
        sql += "INSERT INTO region_snapshots VALUES (" + sqlText(at) + ", 'Laval', 181, 175, 185, 0, 0, 4);";
    }
    tdb.side().exec(sql);
    struct Case {
        std::string query;
        std::size_t rows;
        std::string file;
    };
    const Case cases[] = {
        {"", 2, "vorlane-stats-quebec-7d.csv"},
        {"days=30", 3, "vorlane-stats-quebec-30d.csv"},
        {"days=junk", 2, "vorlane-stats-quebec-7d.csv"},
        {"days=0&region=Laval", 4, "vorlane-stats-laval-all.csv"},
        {"days=5&region=Gasp%C3%A9sie%2C%20%22%C3%8Eles%22", 2, "vorlane-stats-gaspesie-iles-5d.csv"},
        {"days=0&region=Nowhere", 0, "vorlane-stats-nowhere-all.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Response r = handleStatsCsv(makeRequest("/api/stats.csv", c.query), tdb.db());
        ASSERT_EQ(r.status, 200u);
        EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"" + c.file + "\"");
        const auto rows = lines(drain(r).text);
        // The extra line is the header, which is sent even for a region without rows.
        ASSERT_EQ(rows.size(), c.rows + 1);
        // Only a region's download has the region column, so the fleet cases end here.
        if (c.query.find("region=") == std::string::npos) continue;
        EXPECT_TRUE(rows[0].starts_with("generatedAt,region,regularAvg,"));
        if (c.query.find("Gasp") == std::string::npos) continue;
        // The region is quoted for its comma and quotes, with each inner quote doubled. The super
        // and diesel averages of 0 become empty fields.
        for (std::size_t i = 1; i < rows.size(); ++i)
            EXPECT_TRUE(rows[i].ends_with("Z,\"Gasp\xC3\xA9sie, \"\"\xC3\x8Eles\"\"\",180,175,185,,,3")) << rows[i];
    }
}

TEST(StationCsv, TheStationsDaysOr404) {
    TestDb tdb;
    // The first row's last time, 20:00 at -04:00, is midnight UTC of the next day, yet its day
    // column must stay 2026-03-01. NULL prices become empty fields, and the second station's row
    // must not appear in the first one's file.
    tdb.side().exec(
        "INSERT INTO station_daily VALUES ('1 rue A', '2026-03-01', 150, 155.5, 152, NULL, NULL, NULL, 160, 160, 160, "
        "'2026-03-01T20:00:00-04:00');"
        "INSERT INTO station_daily VALUES ('1 rue A', '2026-03-02', 151, 151, 151, 170, 171, 170.9, NULL, NULL, NULL, "
        "'2026-03-02T23:55:00Z');"
        "INSERT INTO station_daily VALUES ('2 rue B', '2026-03-01', 140, 140, 140, NULL, NULL, NULL, NULL, NULL, NULL, "
        "'2026-03-01T12:00:00Z');");
    Response r = handleStationCsv(makeRequest("/api/station.csv", "address=1%20rue%20A"), tdb.db());
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"vorlane-station-1-rue-a-days.csv\"");
    EXPECT_EQ(drain(r).text,
              "day,regularMin,regularMax,regularLast,superMin,superMax,superLast,dieselMin,dieselMax,dieselLast,"
              "lastGeneratedAt\r\n"
              "2026-03-01,150,155.5,152,,,,160,160,160,2026-03-02T00:00:00Z\r\n"
              "2026-03-02,151,151,151,170,171,170.9,,,,2026-03-02T23:55:00Z\r\n");
    EXPECT_EQ(handleStationCsv(makeRequest("/api/station.csv", "address=3%20rue%20C"), tdb.db()).status, 404u);
    EXPECT_EQ(handleStationCsv(makeRequest("/api/station.csv"), tdb.db()).status, 400u);
}

TEST(Csv, FieldsTimesAndFileNames) {
    struct Field {
        std::string in, out;
    };
    // A comma, a quote or a line break brings quoting; plain and empty text stay as they are.
    for (const Field& f : std::vector<Field>{{"Laval", "Laval"},
                                             {"a,b", "\"a,b\""},
                                             {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                             {"two\nlines", "\"two\nlines\""},
                                             {"", ""}}) {
        std::string out;
        appendCsvField(out, f.in);
        EXPECT_EQ(out, f.out) << f.in;
    }
    // 23:30 at +05:30 is 18:00 UTC, with all nine digits of the fraction kept. Text that is no
    // time passes through, still quoted when it holds a comma.
    for (const Field& t : std::vector<Field>{{"2026-04-04T18:15:00Z", "2026-04-04T18:15:00Z"},
                                             {"2026-04-04T14:15:00-04:00", "2026-04-04T18:15:00Z"},
                                             {"2026-04-04T23:30:00.123456789+05:30", "2026-04-04T18:00:00.123456789Z"},
                                             {"not a time", "not a time"},
                                             {"4 avril, 14h", "\"4 avril, 14h\""}})
        EXPECT_EQ(utcIso(t.in), t.out) << t.in;
    // Accented letters lose their accents, and a run of other characters becomes one hyphen, with
    // none at either end, so "../x//y" gives "x-y". Names are cut at 60 characters. The literal
    // for Montréal is split because a hex escape would otherwise take in the following "a" as a
    // digit.
    for (const Field& s : std::vector<Field>{{"Montr\xC3\xA9"
                                              "al",
                                              "montreal"},
                                             {"\xC3\x89"
                                              "glise Saint-\xC3\x87\xC3\xB4t\xC3\xA9",
                                              "eglise-saint-cote"},
                                             {"  ../x//y  ", "x-y"},
                                             {"\xE2\x80\x93\xE2\x80\x93", ""},
                                             {std::string(100, 'a'), std::string(60, 'a')}})
        EXPECT_EQ(fileSlug(s.in), s.out) << s.in;
}

}  // namespace
