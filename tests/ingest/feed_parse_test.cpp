// The document's reading rules, on small in-memory feeds.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ingest/feed.hpp"
#include "ingest/feed_pipeline.hpp"
#include "ingest/feed_price.hpp"
#include "ingest/feed_sax.hpp"
#include "support/gzip.hpp"
#include "support/store_reads.hpp"

using namespace vorlane;

namespace {

// The bytes C3 A9 are the single code point U+00E9 in UTF-8. The regular grade is matched on
// exactly these bytes, so "Regulier", an e followed by a combining accent, or another letter case
// is an unknown grade, and a station with no other regular price is dropped.
const std::string kReg = "R\xC3\xA9gulier";

// One price entry with its price as text.
std::string entry(const std::string& gas, const std::string& price, bool available = true) {
    // The pieces are pasted in without any escaping, so a caller can place raw invalid bytes in a
    // name but must not pass a bare quote. The price always comes out as a JSON string; cases that
    // need a null price or an absent member write the entry by hand.
    return R"({"GasType":")" + gas + R"(","Price":")" + price + R"(","IsAvailable":)" + (available ? "true" : "false") +
           "}";
}

// `coords` is the whole JSON value, so "null" or "[]" fits as well as a pair. `prices` is only the
// inside of the array: an empty string gives an empty list, and callers put the commas between
// entries themselves.
std::string feature(const std::string& coords, const std::string& prices, const std::string& name = "S") {
    return R"({"type":"Feature","geometry":{"type":"Point","coordinates":)" + coords + R"(},"properties":{"Name":")" +
           name + R"(","brand":"B","Address":"1 rue A, V","Region":"R","PostalCode":"G1A 1A1","Prices":[)" + prices +
           "]}}";
}

// `features` goes inside the array, as with the price list. The generated_at text here is what the
// tests expect back in LastUpdated. The total_stations of 3 has no tie to the number of features:
// documents with one station or none parse just as well.
std::string doc(const std::string& features) {
    return R"({"type":"FeatureCollection","metadata":{"generated_at":"2026-04-04T18:15:00Z","excel_url":"x","total_stations":3,"excel_size_bytes":12},"features":[)" +
           features + "]}";
}

// Compressing first sends every JSON case down the same route as a real body, so the messages
// carry the prefixes that parseFeedBody gives.
Result<StationsResponse> parseJson(const std::string& json) { return parseFeedBody(gzipString(json)); }

// Used only to make failure messages readable. std::to_string prints six decimals, so two
// coordinates that differ further down look equal here; the tests therefore compare the doubles
// themselves.
std::string describe(const Result<StationsResponse>& r) {
    if (!r) return "error: " + r.error().message;
    std::string out;
    for (const Station& s : r->Stations) {
        out += s.Name + "(" + std::to_string(s.Lng) + "," + std::to_string(s.Lat) + " r=" + std::to_string(s.Regular) +
               " s=" + std::to_string(s.Super) + " d=" + std::to_string(s.Diesel) + ") ";
    }
    return out;
}

// A price of 0 means that the station has no usable price for that grade.
struct Priced {
    std::string name;
    double regular, super, diesel;
};

// `want` lists the stations in document order. An empty list still requires a successful parse:
// the feature is dropped without an error.
struct StationCase {
    const char* what;
    std::string features;
    std::vector<Priced> want;
};

// A usable regular price decides whether a station is kept at all; a missing super or diesel price
// only leaves a 0. An unusable price is never an error of the document.
TEST(FeedStations, PriceRules) {
    const std::string at = "[-71.2,46.8]";
    // Two usable prices that are added to cases without a usable regular one, to show that they
    // cannot keep a station by themselves.
    const std::string sup = entry("Super", "170.9"), dsl = entry("Diesel", "180.9");
    // Entries are applied in order and only a usable one overwrites. Super 170 then 175 gives 175,
    // while Super 170 then an unavailable 190 stays at 170, and Diesel 180 then a null price stays
    // at 180. The texts may carry a cent sign, blanks or an exponent: " 1.5e2 ¢" reads as 150.
    const StationCase cases[] = {
        {"all three grades", feature(at, entry(kReg, "150.9") + "," + sup + "," + dsl), {{"S", 150.9, 170.9, 180.9}}},
        {"regular only", feature(at, entry(kReg, "150.9\xC2\xA2")), {{"S", 150.9, 0, 0}}},
        {"regular unavailable", feature(at, entry(kReg, "150.9", false) + "," + sup + "," + dsl), {}},
        {"regular N/D", feature(at, entry(kReg, "N/D") + "," + sup), {}},
        {"regular 0", feature(at, entry(kReg, "0") + "," + sup), {}},
        {"regular negative", feature(at, entry(kReg, "-5") + "," + sup), {}},
        {"regular null", feature(at, R"({"GasType":")" + kReg + R"(","Price":null,"IsAvailable":true},)" + sup), {}},
        {"IsAvailable absent counts as false", feature(at, R"({"GasType":")" + kReg + R"(","Price":"150"})"), {}},
        {"no price entries", feature(at, ""), {}},
        {"lower-case r", feature(at, entry("r\xC3\xA9gulier", "150")), {}},
        {"no accent", feature(at, entry("Regulier", "150")), {}},
        {"decomposed accent", feature(at, entry("Re\xCC\x81gulier", "150")), {}},
        {"upper case", feature(at, entry("R\xC3\x89GULIER", "150")), {}},
        {"grade names are exact",
         feature(at, entry(kReg, "150") + "," + entry("super", "170") + "," + entry("Diesel ", "180")),
         {{"S", 150, 0, 0}}},
        {"unknown grade ignored", feature(at, entry(kReg, "150") + "," + entry("Premium", "190")), {{"S", 150, 0, 0}}},
        {"later usable entry wins",
         feature(at, entry(kReg, "150") + "," + entry("Super", "170") + "," + entry("Super", "175")),
         {{"S", 150, 175, 0}}},
        {"passed-over entry keeps the earlier price",
         feature(at, entry(kReg, "150") + "," + entry(kReg, "N/D") + "," + entry("Super", "170") + "," +
                         entry("Super", "190", false) + "," + entry("Diesel", "180") + "," +
                         R"({"GasType":"Diesel","Price":null,"IsAvailable":true})"),
         {{"S", 150, 170, 180}}},
        {"null entry passed over", feature(at, "null," + entry(kReg, "150")), {{"S", 150, 0, 0}}},
        {"price texts go through parsePrice", feature(at, entry(kReg, " 1.5e2 \xC2\xA2")), {{"S", 150, 0, 0}}},
    };
    for (const StationCase& c : cases) {
        auto r = parseJson(doc(c.features));
        // The result must be known to hold a value before r-> is used below. A failed ASSERT
        // leaves the whole test, so the cases after it do not run.
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        // Checked before the loop, because the loop indexes Stations by the length of the expected
        // list.
        ASSERT_EQ(r->Stations.size(), c.want.size()) << c.what << ": " << describe(r);
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const Station& s = r->Stations[i];
            EXPECT_EQ(s.Name, c.want[i].name) << c.what;
            // Exact equality is intended: the parser must arrive at the same double as the
            // compiler does for a literal such as 150.9, with no tolerance.
            EXPECT_EQ(s.Regular, c.want[i].regular) << c.what;
            EXPECT_EQ(s.Super, c.want[i].super) << c.what;
            EXPECT_EQ(s.Diesel, c.want[i].diesel) << c.what;
        }
    }
}

// Longitude comes before latitude, as in the coordinates array. Both are ignored when `kept` is
// false.
struct PositionCase {
    const char* what;
    std::string feature;
    bool kept;
    double lng, lat;
};

// A position is dropped only when both numbers are zero, which is also what absent coordinates
// amount to. "[-71.2]" leaves the latitude at 0 and stays; "[]" leaves both at 0 and goes. Minus
// zero compares equal to zero, so "[0.0,-0.0]" goes too.
TEST(FeedStations, Positions) {
    const std::string p = entry(kReg, "150");
    // For the features that are written by hand without a usual geometry. The usable regular price
    // makes sure that the position alone is the reason for dropping them.
    const std::string props = R"("properties":{"Prices":[)" + p + "]}";
    // Only the first two elements are read as numbers, so text, objects or null after them do no
    // harm. In the last case the longitude lies just below the smallest normal double, about
    // 2.2250738585072014e-308, where a reader that rounds in two steps can land on the wrong
    // neighbour.
    const PositionCase cases[] = {
        {"plain", feature("[-71.2,46.8]", p), true, -71.2, 46.8},
        {"[0,0] skipped", feature("[0,0]", p), false, 0, 0},
        {"[0.0,-0.0] skipped", feature("[0.0,-0.0]", p), false, 0, 0},
        {"latitude 0 stays", feature("[-71.2,0]", p), true, -71.2, 0},
        {"longitude 0 stays", feature("[0,46.8]", p), true, 0, 46.8},
        {"missing latitude reads 0", feature("[-71.2]", p), true, -71.2, 0},
        {"empty coordinates", feature("[]", p), false, 0, 0},
        {"null coordinates", feature("null", p), false, 0, 0},
        {"elements after the second unchecked", feature(R"([-71.2,46.8,"high",{"x":[1]},null])", p), true, -71.2, 46.8},
        {"null element reads 0", feature("[null,46.8]", p), true, 0, 46.8},
        {"integers", feature("[-71,47]", p), true, -71, 47},
        {"exponents", feature("[-7.12e1,4.68E+1]", p), true, -71.2, 46.8},
        {"no geometry", "{" + props + "}", false, 0, 0},
        {"null geometry", R"({"geometry":null,)" + props + "}", false, 0, 0},
        {"geometry without coordinates", R"({"geometry":{"type":"Point"},)" + props + "}", false, 0, 0},
        // Read exactly, as the literal's nearest double.
        {"full precision", feature("[-73.56912345678901,45.50884123456789]", p), true, -73.56912345678901,
         45.50884123456789},
        {"hard to round", feature("[2.2250738585072011e-308,7.3177701707893310e+15]", p), true, 2.2250738585072011e-308,
         7.3177701707893310e+15},
    };
    for (const PositionCase& c : cases) {
        auto r = parseJson(doc(c.feature));
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        ASSERT_EQ(r->Stations.size(), c.kept ? 1u : 0u) << c.what;
        // A dropped feature leaves Stations empty, so element 0 may be read only for a kept one.
        if (c.kept) {
            EXPECT_EQ(r->Stations[0].Lng, c.lng) << c.what;
            EXPECT_EQ(r->Stations[0].Lat, c.lat) << c.what;
        }
    }
}

// Texts are not trimmed, recased or reformatted: outer blanks, "&", "<Co>" and a postal code in
// lower case without its blank all come through. Only the JSON escapes are decoded.
TEST(FeedStations, TextsCopiedAsTheyAre) {
    std::string f =
        R"({"geometry":{"coordinates":[-71.2,46.8]},"properties":{"Name":"  Caf\u00e9 & <Co>  ","brand":"petro-CANADA",)"
        R"("Address":"12 rue Saint-Jean, Qu\u00e9bec ","Region":"","PostalCode":"g1r2b5","Prices":[)" +
        entry(kReg, "150") + "]}}";
    auto r = parseJson(doc(f));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->Stations.size(), 1u);
    const Station& s = r->Stations[0];
    EXPECT_EQ(s.Name, "  Caf\xC3\xA9 & <Co>  ");
    EXPECT_EQ(s.Brand, "petro-CANADA");
    // The literal is split after \xA9 because b, e and c are hex digits and would be taken into
    // the escape.
    EXPECT_EQ(s.Address,
              "12 rue Saint-Jean, Qu\xC3\xA9"
              "bec ");
    EXPECT_EQ(s.Region, "");
    EXPECT_EQ(s.PostalCode, "g1r2b5");
    // The time is passed on as the text in the document, neither parsed nor converted.
    EXPECT_EQ(r->LastUpdated, "2026-04-04T18:15:00Z");
}

// Letter case is ignored for the keys at every level, from the top down to the price entries.
// Values get no such treatment: the grade name is still kReg to the byte.
TEST(FeedStations, KeysMatchIgnoringCase) {
    std::string f =
        R"({"GEOMETRY":{"Coordinates":[-71.2,46.8]},"Properties":{"name":"n","Brand":"b","ADDRESS":"a","region":"r",)"
        R"("postalcode":"p","PRICES":[{"gastype":")" +
        kReg + R"(","PRICE":"150","isavailable":true}]}})";
    // Written out instead of using doc(), which has the usual spelling of the outer keys.
    std::string json = R"({"TYPE":"FeatureCollection","Metadata":{"Generated_At":"t1"},"Features":[)" + f + "]}";
    auto r = parseJson(json);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->Stations.size(), 1u);
    const Station& s = r->Stations[0];
    EXPECT_EQ(s.Name, "n");
    EXPECT_EQ(s.Brand, "b");
    EXPECT_EQ(s.Address, "a");
    EXPECT_EQ(s.Region, "r");
    EXPECT_EQ(s.PostalCode, "p");
    EXPECT_EQ(s.Regular, 150);
    EXPECT_EQ(r->LastUpdated, "t1");
}

// Because keys match without regard to case, "Name", "name" and "NAME" are one member that occurs
// three times. The value goes from "first" to "second", and the null at the end leaves "second" in
// place.
TEST(FeedStations, LastOccurrenceOfAKeyWinsAndNullKeepsTheValue) {
    std::string f =
        R"({"geometry":{"coordinates":[-71.2,46.8]},"properties":{"Name":"first","name":"second","NAME":null,)"
        R"("brand":"b1","Brand":"b2","Prices":[)" +
        entry(kReg, "150") + "]}}";
    // The same rule inside metadata: t1 is replaced by t2, and the null after it changes nothing.
    std::string json =
        R"({"metadata":{"generated_at":"t1","Generated_at":"t2","generated_at":null},"features":[)" + f + "]}";
    auto r = parseJson(json);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->Stations.size(), 1u);
    EXPECT_EQ(r->Stations[0].Name, "second");
    EXPECT_EQ(r->Stations[0].Brand, "b2");
    EXPECT_EQ(r->LastUpdated, "t2");

    // A later "features" member replaces the earlier one, with its errors.
    auto twice = parseJson(R"({"features":[5],"features":[)" + feature("[-71,46]", entry(kReg, "150"), "later") + "]}");
    // The 5 in the first list would be a type error by itself. It must vanish together with the
    // list it belongs to, so such an error cannot be final while the document is still being read.
    ASSERT_TRUE(twice) << twice.error().message;
    ASSERT_EQ(twice->Stations.size(), 1u);
    EXPECT_EQ(twice->Stations[0].Name, "later");
    // For "features" a later null does not keep the earlier value, as it does for texts: it
    // empties the list, and the station already read is gone.
    auto nulled = parseJson(R"({"features":[)" + feature("[-71,46]", entry(kReg, "150")) + R"(],"features":null})");
    ASSERT_TRUE(nulled) << nulled.error().message;
    EXPECT_TRUE(nulled->Stations.empty());
}

// Bytes that are not valid UTF-8 do not fail the document. Each damaged spot turns into U+FFFD,
// which is EF BF BD in UTF-8, and the text around it is kept.
TEST(FeedStations, InvalidUtf8BecomesReplacementCharacter) {
    // Ordinary literals here, not raw ones, so that \xE9 and \xC3 put single bytes into the JSON.
    // E9 announces a three-byte sequence but an r follows; C3 announces two bytes but the closing
    // quote follows. "Sup\xFF" ends its literal early because the next e would count as a hex
    // digit.
    std::string f =
        "{\"geometry\":{\"coordinates\":[-71.2,46.8]},\"properties\":{\"Name\":\"Caf\xE9\",\"Region\":"
        "\"Mont\xE9r\xC3\",\"Prices\":[" +
        entry(kReg, "150") + "," +
        entry(
            "Sup\xFF"
            "er",
            "170") +
        "]}}";
    auto r = parseJson(doc(f));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->Stations.size(), 1u);
    EXPECT_EQ(r->Stations[0].Name, "Caf\xEF\xBF\xBD");
    // The r between the two bad bytes must survive, so a broken lead byte may not swallow the
    // character after it.
    EXPECT_EQ(r->Stations[0].Region, "Mont\xEF\xBF\xBDr\xEF\xBF\xBD");
    EXPECT_EQ(r->Stations[0].Super, 0);  // the damaged grade name is no grade

    // A Latin-1 é in the regular grade's name is not U+00E9.
    auto latin1 = parseJson(doc(feature("[-71,46]", entry("R\xE9gulier", "150"))));
    ASSERT_TRUE(latin1) << latin1.error().message;
    EXPECT_TRUE(latin1->Stations.empty());
}

// One document and its outcome. `stations` and `lastUpdated` count only when `want` is "ok"; for
// an error they are not looked at.
struct DocCase {
    // The defaults let an error case, or an "ok" case with no stations and no time, be written
    // with three arguments.
    DocCase(const char* w, std::string j, std::string wanted, std::size_t n = 0, std::string last = "")
        : what(w), json(std::move(j)), want(std::move(wanted)), stations(n), lastUpdated(std::move(last)) {}
    const char* what;
    std::string json;
    std::string want;  // "ok", an error prefix (ends in a space), or a whole message
    std::size_t stations;
    std::string lastUpdated;
};

// A function of its own, so that a failed ASSERT returns from here only and the caller's loop goes
// on with the next case.
void expectDoc(const DocCase& c) {
    auto r = parseJson(c.json);
    if (c.want == "ok") {
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        EXPECT_EQ(r->Stations.size(), c.stations) << c.what;
        EXPECT_EQ(r->LastUpdated, c.lastUpdated) << c.what;
        return;
    }
    ASSERT_FALSE(r) << c.what << " parsed: " << describe(r);
    const std::string& msg = r.error().message;
    // The trailing blank chooses the kind of comparison, so an expected prefix must keep it and a
    // whole message must not end in one. back() also needs `want` to be non-empty.
    if (c.want.back() == ' ') {
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // message begins with the prefix.
        EXPECT_EQ(msg.rfind(c.want, 0), 0u) << c.what << ": " << msg;
        // The prefix alone is not enough: some text about the cause has to follow it.
        EXPECT_GT(msg.size(), c.want.size()) << c.what << ": the cause is missing";
    } else {
        EXPECT_EQ(msg, c.want) << c.what;
    }
}

// Syntax errors and wrong types at the top level or in metadata give "decoding geojson: "; wrong
// types within features give "parsing features: ". The first kind wins wherever it stands: in
// {"features":[5],"type":5} the bad feature comes first, yet the type member is reported. An error
// within features thus has to wait until the document has been read to its end.
TEST(FeedDocument, StagesAndErrors) {
    const std::string one = feature("[-71,46]", entry(kReg, "150"));
    // Forty nested arrays are refused even under a key that is otherwise skipped, while twenty
    // under such a key pass. The depth limit therefore covers values that nobody keeps.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // The two integer members of metadata must be written as integers: 12.0 and 1e3 are refused
    // although their values are whole, -0 is accepted, and one step beyond either int64 limit
    // fails. Missing features, a top-level null and {} all give one fixed message, which is
    // compared in full. A type error counts even in a feature that its position would drop.
    const DocCase cases[] = {
        // Absent and null members.
        {"no metadata", R"({"type":"FeatureCollection","features":[)" + one + "]}", "ok", 1, ""},
        {"null metadata", R"({"metadata":null,"features":[)" + one + "]}", "ok", 1, ""},
        {"metadata without generated_at", R"({"metadata":{},"features":[]})", "ok", 0, ""},
        {"features null", R"({"metadata":{"generated_at":"t"},"features":null})", "ok", 0, "t"},
        {"features empty", R"({"metadata":{"generated_at":"t"},"features":[]})", "ok", 0, "t"},
        {"null feature", R"({"features":[null,)" + one + "]}", "ok", 1, ""},
        {"null properties", R"({"features":[{"geometry":{"coordinates":[-71,46]},"properties":null}]})", "ok", 0, ""},
        {"null Prices", R"({"features":[{"geometry":{"coordinates":[-71,46]},"properties":{"Prices":null}}]})", "ok", 0,
         ""},
        {"null type", R"({"type":null,"features":[]})", "ok"},
        {"integers at the int64 limits",
         R"({"metadata":{"total_stations":-9223372036854775808,"excel_size_bytes":9223372036854775807},"features":[]})",
         "ok"},
        {"minus zero is an integer", R"({"metadata":{"total_stations":-0},"features":[]})", "ok"},
        {"unknown members of any type, anywhere",
         R"({"extra":{"Price":5,"features":"x"},"crs":[1,"a",{"b":[true]}],"features":[{"id":{"deep":[1]},"geometry":{"bbox":"x",)"
         R"("coordinates":[-71,46]},"properties":{"Status":5,"IsAvailable":"x","Prices":[{"GasType":")" +
             kReg +
             R"(","Price":"150","IsAvailable":true,"Extra":[1]}]}}],"metadata":{"source":{"a":1},"generated_at":"t"}})",
         "ok", 1, "t"},
        {"deep nesting under an unknown key",
         R"({"x":)" + std::string(20, '[') + std::string(20, ']') + R"(,"features":[]})", "ok"},
        {"what follows the first value is not read", R"({"features":[]} trailing {garbage)", "ok"},
        {"a second document is not read", R"({"features":[]}{"features":5})", "ok"},

        // Syntax: anywhere, and it wins over every type error.
        {"syntax error", R"({"features":[}])", "decoding geojson: "},
        {"truncated", R"({"features":[{"geometry":)", "decoding geojson: "},
        {"empty document", "", "decoding geojson: "},
        {"only white space", "  \n ", "decoding geojson: "},
        {"bad literal", R"({"features":[tru]})", "decoding geojson: "},
        {"syntax error after a stage-2 type error", R"({"features":[5],"x":})", "decoding geojson: "},
        {"syntax error after a stage-1 type error", R"({"type":5,"features":[] ,})", "decoding geojson: "},
        {"too deep", R"({"features":[)" + deep + "]}", "decoding geojson: "},
        {"too deep under an unknown key", R"({"x":)" + deep + R"(,"features":[]})", "decoding geojson: "},

        // Stage 1: the top level.
        {"top level array", "[]", "decoding geojson: "},
        {"top level string", R"("features")", "decoding geojson: "},
        {"top level number", "5", "decoding geojson: "},
        {"type not a string", R"({"type":5,"features":[]})", "decoding geojson: "},
        {"type an object", R"({"type":{},"features":[]})", "decoding geojson: "},
        {"metadata a string", R"({"metadata":"x","features":[]})", "decoding geojson: "},
        {"metadata an array", R"({"metadata":[],"features":[]})", "decoding geojson: "},
        {"generated_at a number", R"({"metadata":{"generated_at":5},"features":[]})", "decoding geojson: "},
        {"excel_url a bool", R"({"metadata":{"excel_url":true},"features":[]})", "decoding geojson: "},
        {"total_stations with a fraction", R"({"metadata":{"total_stations":12.5},"features":[]})",
         "decoding geojson: "},
        {"total_stations 12.0", R"({"metadata":{"total_stations":12.0},"features":[]})", "decoding geojson: "},
        {"excel_size_bytes with an exponent", R"({"metadata":{"excel_size_bytes":1e3},"features":[]})",
         "decoding geojson: "},
        {"total_stations beyond int64", R"({"metadata":{"total_stations":9223372036854775808},"features":[]})",
         "decoding geojson: "},
        {"total_stations below int64", R"({"metadata":{"total_stations":-9223372036854775809},"features":[]})",
         "decoding geojson: "},
        {"total_stations as text", R"({"metadata":{"total_stations":"12"},"features":[]})", "decoding geojson: "},
        {"stage 1 wins over missing features", R"({"metadata":{"total_stations":1.5}})", "decoding geojson: "},
        {"stage 1 wins over stage 2", R"({"features":[5],"type":5})", "decoding geojson: "},

        // Missing features, then stage 2.
        {"no features", R"({"type":"FeatureCollection","metadata":{"generated_at":"t"}})",
         "parsing features: unexpected end of JSON input"},
        {"top level null", "null", "parsing features: unexpected end of JSON input"},
        {"empty object", "{}", "parsing features: unexpected end of JSON input"},
        {"features an object", R"({"features":{}})", "parsing features: "},
        {"features a string", R"({"features":"[]"})", "parsing features: "},
        {"features a number", R"({"features":0})", "parsing features: "},
        {"feature a number", R"({"features":[5]})", "parsing features: "},
        {"feature an array", R"({"features":[[]]})", "parsing features: "},
        {"geometry a string", R"({"features":[{"geometry":"x"}]})", "parsing features: "},
        {"geometry an array", R"({"features":[{"geometry":[]}]})", "parsing features: "},
        {"coordinates an object", R"({"features":[{"geometry":{"coordinates":{}}}]})", "parsing features: "},
        {"coordinates a string", R"({"features":[{"geometry":{"coordinates":"-71,46"}}]})", "parsing features: "},
        {"coordinate as text", R"({"features":[{"geometry":{"coordinates":["-71",46]}}]})", "parsing features: "},
        {"second coordinate as text", R"({"features":[{"geometry":{"coordinates":[-71,"46"]}}]})",
         "parsing features: "},
        {"coordinate a bool", R"({"features":[{"geometry":{"coordinates":[true,46]}}]})", "parsing features: "},
        {"coordinate an array", R"({"features":[{"geometry":{"coordinates":[[-71],46]}}]})", "parsing features: "},
        {"coordinate out of range", R"({"features":[{"geometry":{"coordinates":[1e999,46]}}]})", "parsing features: "},
        {"properties a number", R"({"features":[{"properties":5}]})", "parsing features: "},
        {"Name a number", R"({"features":[{"properties":{"Name":5}}]})", "parsing features: "},
        {"brand an object", R"({"features":[{"properties":{"brand":{}}}]})", "parsing features: "},
        {"Region a bool", R"({"features":[{"properties":{"Region":false}}]})", "parsing features: "},
        {"Prices an object", R"({"features":[{"properties":{"Prices":{}}}]})", "parsing features: "},
        {"Prices a string", R"({"features":[{"properties":{"Prices":"150"}}]})", "parsing features: "},
        {"price entry a string", R"({"features":[{"properties":{"Prices":["150"]}}]})", "parsing features: "},
        {"Price a number", R"({"features":[{"properties":{"Prices":[{"Price":150}]}}]})", "parsing features: "},
        {"IsAvailable as text", R"({"features":[{"properties":{"Prices":[{"IsAvailable":"true"}]}}]})",
         "parsing features: "},
        {"IsAvailable a number", R"({"features":[{"properties":{"Prices":[{"IsAvailable":1}]}}]})",
         "parsing features: "},
        {"GasType a bool", R"({"features":[{"properties":{"Prices":[{"GasType":true}]}}]})", "parsing features: "},
        {"type error in a skipped feature still counts",
         R"({"features":[{"geometry":{"coordinates":[0,0]},"properties":{"Name":1}}]})", "parsing features: "},
        {"later features replace a bad one", R"({"features":5,"features":[]})", "ok"},
        {"a bad later features fails", R"({"features":[],"features":[5]})", "parsing features: "},
    };
    for (const DocCase& c : cases) expectDoc(c);
}

// What the parser keeps is capped; texts it only reads past are not.
TEST(FeedDocument, KeptSizesAreCapped) {
    // The inputs follow the constant, while the expected messages below spell the limits out in
    // digits.
    const std::string atLimit(kMaxFeedText, 'a'), overLimit(kMaxFeedText + 1, 'a');
    // No blank at the end, so expectDoc compares the whole message.
    const std::string tooLong = "decoding geojson: a text is longer than 65536 bytes";
    // Joins n copies with commas and puts none before the first: 3 and "null" give
    // "null,null,null", and 0 gives an empty string.
    auto features = [](std::size_t n, const std::string& each) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + each;
        return out;
    };
    // About 60 kB of kept text per station: 280 of them pass 16 MiB.
    const std::string longName(60000, 'n');
    // The name stays below the limit for a single text, so only the sum over all stations can
    // fail. 270 names make 16,200,000 bytes, under the total of 16,777,216; 290 make 17,400,000
    // and pass it.
    const std::string wordy = feature("[-71,46]", entry(kReg, "150"), longName);
    // Without a price the station is dropped. 400 such names make 24,000,000 bytes, well past the
    // total, and still parse, so the text of a dropped station must not stay in the sum.
    const std::string unpriced = feature("[-71,46]", "", longName);
    // A later "features" member starts both counts again. Two lists at the feature limit are
    // accepted, and so are two lists of 270 long names, about 32 million bytes together, with only
    // the second list's 270 stations in the result. A text that is too long is refused even in a
    // feature that would be dropped for its position.
    const DocCase cases[] = {
        {"a name at the limit", doc(feature("[-71,46]", entry(kReg, "150"), atLimit)), "ok", 1, "2026-04-04T18:15:00Z"},
        {"a name past it", doc(feature("[-71,46]", entry(kReg, "150"), overLimit)), tooLong},
        {"an address past it", R"({"features":[{"properties":{"Address":")" + overLimit + R"("}}]})", tooLong},
        {"a price text past it", doc(feature("[-71,46]", entry(kReg, overLimit))), tooLong},
        {"a grade name past it", doc(feature("[-71,46]", entry(overLimit, "150"))), tooLong},
        {"generated_at past it", R"({"metadata":{"generated_at":")" + overLimit + R"("},"features":[]})", tooLong},
        {"a long text in a skipped feature",
         R"({"features":[{"geometry":{"coordinates":[0,0]},"properties":{"Name":")" + overLimit + R"("}}]})", tooLong},
        {"the limit wins over a later syntax error", doc(feature("[-71,46]", "", overLimit)) + "}}}", tooLong},
        {"an unknown member is not kept", R"({"x":")" + std::string(1 << 20, 'x') + R"(","features":[]})", "ok"},
        {"nor is type or excel_url",
         R"({"type":")" + overLimit + R"(","metadata":{"excel_url":")" + overLimit + R"("},"features":[]})", "ok"},
        {"features at the limit", R"({"features":[)" + features(kMaxFeedFeatures, "null") + "]}", "ok"},
        {"one feature more", R"({"features":[)" + features(kMaxFeedFeatures + 1, "null") + "]}",
         "decoding geojson: more than 100000 features"},
        {"a later features member counts afresh",
         R"({"features":[)" + features(kMaxFeedFeatures, "{}") + R"(],"features":[)" +
             features(kMaxFeedFeatures, "{}") + "]}",
         "ok"},
        {"kept text under the total", doc(features(270, wordy)), "ok", 270, "2026-04-04T18:15:00Z"},
        {"kept text past the total", doc(features(290, wordy)),
         "decoding geojson: the stations' kept text exceeds 16777216 bytes"},
        {"dropped stations keep no text", doc(features(400, unpriced)), "ok", 0, "2026-04-04T18:15:00Z"},
        {"a later features member keeps its own text",
         R"({"features":[)" + features(270, wordy) + R"(],"features":[)" + features(270, wordy) + "]}", "ok", 270},
    };
    for (const DocCase& c : cases) expectDoc(c);
}

// ---- the gzip layer ---------------------------------------------------------

std::string deflateMembers(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += gzipString(p);
    return out;
}

// The bodies are all built to carry the same single feature, if they carry a document at all, so
// "ok" also stands for exactly one station.
struct BodyCase {
    const char* what;
    std::string body;
    std::string want;  // "ok" or an error prefix
};

// The prefix tells how far the body got: "gzip reader: " when the first header cannot be read,
// "decoding geojson: " when anything after it goes wrong. The first ten bytes alone are a full
// header, so that case already falls on the second side.
TEST(FeedBody, GzipLayer) {
    const std::string json = doc(feature("[-71,46]", entry(kReg, "150")));
    const std::string gz = gzipString(json);
    std::string badMagic = gz;
    // A gzip member starts with the bytes 1F 8B; this spoils the second one.
    badMagic[1] = '\x8c';
    std::string badMethod = gz;
    // The third byte names the compression method, and 8, deflate, is the only one that gzip
    // defines.
    badMethod[2] = 7;
    std::string reservedFlags = gz;
    // The fourth byte holds the flags. E0 sets its top three bits, which the format reserves and
    // requires to be zero.
    reservedFlags[3] = '\xE0';
    std::string corrupt = gz;
    // The plain header is ten bytes long, so offsets 12 to 39 lie in the compressed data and the
    // header still reads well. XOR with a non-zero value is sure to change each byte.
    for (std::size_t i = 12; i < 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string badCrc = gz;
    // The trailer is eight bytes, the CRC-32 and then the length, four each. Six from the end is
    // the third byte of the CRC, so the length stays right.
    badCrc[badCrc.size() - 6] ^= 0x01;
    // FNAME + FCOMMENT in the header.
    std::string named;
    {
        // Zeroed fields leave the allocator pointers null, which makes zlib use its own.
        z_stream zs{};
        // Adding 16 to the window bits asks for a gzip wrapper instead of a zlib one;
        // deflateSetHeader works only with that.
        deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // zlib keeps a pointer to this struct, so it and its strings must live until deflate has
        // written the header.
        gz_header h{};
        h.name = reinterpret_cast<Bytef*>(const_cast<char*>("stations.geojson"));
        h.comment = reinterpret_cast<Bytef*>(const_cast<char*>("a comment"));
        // Adds a CRC-16 over the header, so a reader has three optional fields to get past before
        // the data starts.
        h.hcrc = 1;
        // Must come after deflateInit2 and before the first deflate call, which writes the header
        // out.
        deflateSetHeader(&zs, &h);
        // Room for the worst case plus 64 spare bytes, so that the single Z_FINISH call below can
        // write header, data and trailer in one go.
        named.resize(deflateBound(&zs, json.size()) + 64);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data()));
        zs.avail_in = static_cast<uInt>(json.size());
        zs.next_out = reinterpret_cast<Bytef*>(named.data());
        zs.avail_out = static_cast<uInt>(named.size());
        deflate(&zs, Z_FINISH);
        // Cuts the buffer to the bytes really written; spare zeros at the end would otherwise be
        // part of the body.
        named.resize(zs.total_out);
        deflateEnd(&zs);
    }

    // Fourteen bytes of the named header are the ten fixed ones and "stat", with no zero byte to
    // end the name, so the header never completes. Leaving out the last eight bytes removes just
    // the trailer. Damage after the end of the JSON value is harmless, but the same kind of
    // garbage between two members fails, since the value still needs the second one.
    const BodyCase cases[] = {
        {"plain gzip", gz, "ok"},
        {"header with name, comment and CRC", named, "ok"},
        {"empty body", "", "gzip reader: "},
        {"plain JSON", json, "gzip reader: "},
        {"bad magic", badMagic, "gzip reader: "},
        {"not deflate", badMethod, "gzip reader: "},
        {"reserved flags", reservedFlags, "gzip reader: "},
        {"one byte", gz.substr(0, 1), "gzip reader: "},
        {"truncated header", gz.substr(0, 6), "gzip reader: "},
        {"truncated named header", named.substr(0, 14), "gzip reader: "},
        {"header only", gz.substr(0, 10), "decoding geojson: "},
        {"truncated data", gz.substr(0, gz.size() / 2), "decoding geojson: "},
        {"corrupt data", corrupt, "decoding geojson: "},
        // The value is complete before the trailer, as with any stream reader.
        {"bad CRC after a complete value", badCrc, "ok"},
        {"trailer missing", gz.substr(0, gz.size() - 8), "ok"},
        {"garbage after the member", gz + "garbage", "ok"},
        {"value split over two members", deflateMembers({json.substr(0, 100), json.substr(100)}), "ok"},
        {"value split over three members with an empty one", deflateMembers({json.substr(0, 50), "", json.substr(50)}),
         "ok"},
        {"garbage between members", gzipString(json.substr(0, 50)) + "xx" + gzipString(json.substr(50)),
         "decoding geojson: "},
        {"second member truncated", gzipString(json.substr(0, 50)) + gzipString(json.substr(50)).substr(0, 20),
         "decoding geojson: "},
        {"empty gzip", gzipString(""), "decoding geojson: "},
    };
    for (const BodyCase& c : cases) {
        auto r = parseFeedBody(c.body);
        if (c.want == "ok") {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message;
            EXPECT_EQ(r->Stations.size(), 1u) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message.rfind(c.want, 0), 0u) << c.what << ": " << r.error().message;
        }
    }
}

// White space before a value is valid JSON, so the size alone can make this document fail. Only
// the compressed bytes are held in memory, never the 257 MiB.
TEST(FeedBody, InflatedSizeIsCapped) {
    // 257 MiB of white space before the document, compressed on the fly.
    z_stream zs{};
    // Level 1 is zlib's fastest, which matters with this much input; the size of the output does
    // not.
    ASSERT_EQ(deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string spaces(1 << 20, ' ');
    const std::string tail = R"({"features":[]})";
    std::string gz;
    char buf[1 << 16];
    // Feeds one block and collects what comes out. A full buffer means that deflate may have more
    // to give, so it is called again; space left over means that the input is used up or, with
    // Z_FINISH, that the stream has ended.
    auto pump = [&](const std::string& in, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            // avail_out is what remains free, so the difference is the number of bytes written by
            // this call.
            gz.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    // Z_NO_FLUSH lets zlib hold output back from one block to the next, so the blocks form one
    // continuous stream.
    for (int i = 0; i < 257; ++i) pump(spaces, Z_NO_FLUSH);
    // Z_FINISH brings out everything held back and writes the trailer; without it the body would
    // be truncated and could fail for that reason instead.
    pump(tail, Z_FINISH);
    deflateEnd(&zs);

    // The gzip header is in order, so the refusal has to come with the prefix for what goes wrong
    // after it.
    auto r = parseFeedBody(gz);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("decoding geojson: ", 0), 0u) << r.error().message;
}

// Every split of the body into chunks must parse the same: keys, strings,
// escapes and numbers cut anywhere.
TEST(FeedBody, ChunkBoundariesDoNotMatter) {
    // Escaped letters, escaped quotes, a long fraction and a null price give a cut many different
    // places to fall in.
    std::string f1 =
        R"({"geometry":{"coordinates":[-73.56912345678901,45.5088]},"properties":{"Name":"Caf\u00e9 \"Chez Lu\"",)"
        R"("brand":"Esso","Address":"12 rue \u00c9rable, Montr\u00e9al","Region":"Montr\u00e9al","PostalCode":"H2X 1Y4",)"
        R"("Prices":[{"GasType":"R\u00e9gulier","Price":"153.9\u00a2","IsAvailable":true},)"
        R"({"GasType":"Super","Price":"171.9\u00a2","IsAvailable":true},{"GasType":"Diesel","Price":null,"IsAvailable":true}]}})";
    std::string json =
        R"({"metadata":{"generated_at":"2026-04-04T18:15:00Z","total_stations":123456789},"features":[)" + f1 + "," +
        feature("[-71.25,46.81]", entry(kReg, "149.9") + "," + entry("Diesel", "181.9"), "Two") + "]}";
    // The chunks below are cut from these compressed bytes, not from the JSON, so where a text or
    // number gets split depends on how much each chunk inflates to.
    std::string gz = gzipString(json);
    auto whole = parseFeedBody(gz);
    ASSERT_TRUE(whole) << whole.error().message;
    std::string want;
    // Encoding the response gives one string to compare, so each chunk size is checked against
    // everything the encoder writes out.
    ASSERT_TRUE(encodeStationsResponse(*whole, want));
    ASSERT_EQ(whole->Stations.size(), 2u);
    // Pins the reference itself with literal values; otherwise a mistake made the same way at
    // every chunk size would go unnoticed.
    EXPECT_EQ(whole->Stations[0].Name, "Caf\xC3\xA9 \"Chez Lu\"");
    EXPECT_EQ(whole->Stations[0].Region,
              "Montr\xC3\xA9"
              "al");

    // A chunk of one byte also takes the gzip header apart, so the pipeline has to carry its state
    // across calls in every layer.
    for (std::size_t chunk : {1, 2, 3, 7, 64}) {
        // A pipeline holds the state of one body, so each chunk size gets a new one.
        FeedPipeline pipeline;
        for (std::size_t off = 0; off < gz.size(); off += chunk) {
            // A false return means that no more input is wanted, which may happen before the
            // trailer has been written, so leaving the loop is not a failure. substr shortens the
            // last chunk by itself.
            if (!pipeline.write(std::string_view(gz).substr(off, chunk))) break;
        }
        // Whether the parse succeeded is known only here, not from the return value of write.
        auto r = pipeline.finish();
        ASSERT_TRUE(r) << "chunk " << chunk << ": " << r.error().message;
        std::string got;
        ASSERT_TRUE(encodeStationsResponse(*r, got));
        EXPECT_EQ(got, want) << "chunk " << chunk;
    }
}

// The false from write reports a complete value here, not an error: finish still succeeds. A
// caller must therefore ask finish for the outcome.
TEST(FeedBody, StopsWantingInputAfterTheFirstValue) {
    FeedPipeline pipeline;
    std::string gz = gzipString(R"({"features":[]})");
    EXPECT_FALSE(pipeline.write(gz));  // complete: no more wanted
    EXPECT_TRUE(pipeline.stopped());
    // Input after the end is refused and leaves the finished result as it was, even though "more"
    // is not gzip data.
    EXPECT_FALSE(pipeline.write("more"));
    EXPECT_TRUE(pipeline.finish());
}

TEST(FeedBody, LogsTheParsedLine) {
    // Has to start before the parse, which writes its line to stderr.
    testing::internal::CaptureStderr();
    auto r = parseJson(R"({"features":[)" + feature("[-71,46]", entry(kReg, "150")) + "]}");
    // Ends the capture before the first ASSERT, which could otherwise leave the test with stderr
    // still captured.
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    // The document has no metadata, so the time is empty and nothing stands between the colon's
    // blank and the bracket.
    EXPECT_NE(log.find("Parsed 1 stations (last updated: )\n"), std::string::npos) << log;
    // Parsing a body by itself must not log anything about fetching.
    EXPECT_EQ(log.find("Fetching"), std::string::npos) << log;
}

}  // namespace
