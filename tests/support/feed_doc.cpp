/*
 * Builds feed JSON by joining strings, from a single string literal up to a whole
 * FeatureCollection, and generates large station lists to fill it. Station texts pass through
 * feedString on their way into a feature, and feedDocument joins the features with commas. The
 * generated stations depend only on the count and the shift, so two calls with different shifts
 * give the same stations with different regular prices.
 */
#include "support/feed_doc.hpp"

#include <cstdio>

namespace vorlane {

std::string feedString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass the test for control
        // characters; the unsigned value keeps them out of it.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

namespace {

// Gives fixed notation with six decimals, so -73.7 becomes -73.700000.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

std::string priceEntry(const char* gas, const std::string& price) {
    return std::string(R"({"GasType":")") + gas + R"(","Price":)" + feedString(price) + R"(,"IsAvailable":true})";
}

}  // namespace

std::string feedFeature(const FeedStation& s) {
    std::string prices;
    // An empty price adds no entry at all. The comma is written only once an entry exists, so a
    // missing first grade leaves no stray comma.
    auto add = [&prices](const char* gas, const std::string& price) {
        if (price.empty()) return;
        if (!prices.empty()) prices.push_back(',');
        prices += priceEntry(gas, price);
    };
    add("R\xC3\xA9gulier", s.regular);
    add("Super", s.super);
    add("Diesel", s.diesel);
    return R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)" + number(s.lng) + "," + number(s.lat) +
           R"(]},"properties":{"Name":)" + feedString(s.name) + R"(,"brand":)" + feedString(s.brand) +
           R"(,"Address":)" + feedString(s.address) + R"(,"PostalCode":)" + feedString(s.postalCode) + R"(,"Region":)" +
           feedString(s.region) + R"(,"Prices":[)" + prices + "]}}";
}

std::string feedDocument(const std::string& generatedAt, const std::vector<FeedStation>& stations) {
    std::string out = R"({"type":"FeatureCollection","metadata":{"generated_at":)" + feedString(generatedAt) +
                      R"(,"total_stations":)" + std::to_string(stations.size()) + R"(},"features":[)";
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (i) out.push_back(',');
        out += feedFeature(stations[i]);
    }
    return out + "]}";
}

std::vector<FeedStation> manyStations(int n, double shift) {
    // Some names are split into two literals because a hex escape takes in every hex digit after
    // it: the a of "al" or the b of "bec" would otherwise become part of the escape.
    static const char* const kRegions[] = {"Bas-Saint-Laurent",
                                           "Saguenay\xE2\x80\x93Lac-Saint-Jean",
                                           "Capitale-Nationale",
                                           "Mauricie",
                                           "Estrie",
                                           "Montr\xC3\xA9"
                                           "al",
                                           "Outaouais",
                                           "Abitibi-T\xC3\xA9miscamingue",
                                           "C\xC3\xB4te-Nord",
                                           "Nord-du-Qu\xC3\xA9"
                                           "bec",
                                           "Gasp\xC3\xA9sie\xE2\x80\x93\xC3\x8Eles-de-la-Madeleine",
                                           "Chaudi\xC3\xA8re-Appalaches",
                                           "Laval",
                                           "Lanaudi\xC3\xA8re",
                                           "Laurentides",
                                           "Mont\xC3\xA9r\xC3\xA9gie",
                                           "Centre-du-Qu\xC3\xA9"
                                           "bec"};
    std::vector<FeedStation> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        FeedStation s;
        s.name = "Station " + std::to_string(i);
        s.brand = i % 3 == 0 ? "Shell" : i % 3 == 1 ? "Esso" : "Ultramar";
        // Station 49 takes a = 48 and so gets number 49, the same address as station 48; number 50
        // is never used.
        int a = (i % 50 == 49) ? i - 1 : i;
        s.address = std::to_string(a + 1) + " boulevard des \xC3\x89rables";
        s.region = kRegions[i % 17];
        // Stations form a grid of 1000 per row: station 1234 lies at longitude -76.66 and latitude
        // 45.01.
        s.lng = -79.0 + (i % 1000) * 0.01;
        s.lat = 45.0 + (i / 1000) * 0.01;
        char price[16];
        // The regular price climbs by 0.1 per station from 150.0 to 179.9, then starts over at
        // station 300. Only this grade takes the shift; super and diesel are fixed texts.
        std::snprintf(price, sizeof price, "%.1f", 150.0 + (i % 300) * 0.1 + shift);
        // The empty text must be assigned, since the struct's default is a price and would
        // otherwise appear in the feed.
        s.regular = (i % 97 == 96) ? "" : std::string(price) + "\xC2\xA2";
        if (i % 2 == 0) s.super = "179.9";
        if (i % 5 == 0) s.diesel = "169.9";
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace vorlane
