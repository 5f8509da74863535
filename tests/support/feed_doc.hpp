#pragma once
// Feed documents for end-to-end tests, written the way the Régie writes
// them. Texts are put in JSON strings as given: quotes, backslashes and
// control characters are escaped, every other byte (markup, U+2028, bytes
// that are not UTF-8) goes through raw, as a careless publisher would send it.
#include <string>
#include <vector>

namespace vorlane {

struct FeedStation {
    std::string name = "Station";
    std::string brand = "Marque";
    std::string address = "1 rue Principale";
    std::string region = "Laval";
    std::string postalCode = "H7A 1A1";
    double lng = -73.7;
    double lat = 45.6;
    std::string regular = "159.9";  // price texts; empty: no entry for that grade
    std::string super;
    std::string diesel;
};

// The JSON string literal of a text, quotes included.
std::string feedString(const std::string& text);

// One feature of the document (no trailing comma).
std::string feedFeature(const FeedStation& s);

// The whole document: type, metadata with generated_at, the features.
std::string feedDocument(const std::string& generatedAt, const std::vector<FeedStation>& stations);

// n stations with distinct addresses spread over the 17 regions, prices
// shifted by `shift` cents; every 50th station repeats the address of the
// one before it, and every 97th has no regular price (it is left out).
std::vector<FeedStation> manyStations(int n, double shift = 0);

}  // namespace vorlane
