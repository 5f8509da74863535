// vorlane-genfeed: writes a realistic gzip GeoJSON price feed for tests,
// demos and benchmarks. Stamped now unless --generated-at says otherwise
// (a feed from the past makes a service show no recent history); given
// the stamp, output depends only on the arguments: a PRNG of our own
// (splitmix64), fixed tables, and a gzip header with mtime 0.
//
//   vorlane-genfeed [--stations N] [--seed S] [--generated-at TEXT (default: now)]
//                   [--price-shift CENTS [--shift-every K]] OUT.geojson.gz
//
// --shift-every K moves only every K-th station's prices (default 1: all),
// as a real generation changes a few stations' prices.
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/gzip.hpp"
#include "common/json_writer.hpp"
#include "common/timefmt.hpp"

using namespace vorlane;

namespace {

constexpr const char* kUsage =
    "usage: vorlane-genfeed [--stations N (default 2400)] [--seed S] [--generated-at TEXT (default: now)] "
    "[--price-shift CENTS [--shift-every K]] OUT.geojson.gz\n";

// splitmix64: tiny, fast and the same on every platform.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    std::uint64_t below(std::uint64_t n) {
        // Takes the high 64 bits of a 128-bit product instead of a remainder, and always uses
        // exactly one draw. With n = 10, a draw of 2^63 gives 5. An n of 0 gives 0.
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Roughly bell-shaped in [-1, 1].
    double bell() { return (unit() + unit() + unit() - 1.5) / 1.5; }
    bool chance(double p) { return unit() < p; }
};

// The spread is a limit, not a standard deviation, because it is multiplied by bell(). Rimouski's
// 0.06 keeps latitudes between 48.389 and 48.509. The fsa text goes unchanged to the front of the
// postal code.
struct City {
    const char* name;
    double lat, lng;
    double spread;  // degrees around the centre
    int weight;     // relative number of stations
    const char* fsa;
};

// A region has no weight of its own: its share of stations is the sum of its cities' weights, so
// adding a city also makes its region more frequent.
struct Region {
    const char* name;
    double basePrice;  // typical regular price, cents per litre
    std::vector<City> cities;
};

// Québec's 17 administrative regions, as the Régie names them.
const std::vector<Region>& regions() {
    // Names are UTF-8 written as hex escapes. Some literals are split after an escape because a
    // hex escape swallows any hex digits that follow: without the break, the b, e and c of "bec"
    // would be read as part of \xA9. Keep the split when editing such names. Order matters too,
    // since pickWeighted walks the cities in table order and moving one changes the output for a
    // given seed.
    static const std::vector<Region> r = {
        {"Bas-Saint-Laurent",
         184.9,
         {{"Rimouski", 48.449, -68.523, 0.06, 14, "G5L"},
          {"Rivi\xC3\xA8re-du-Loup", 47.829, -69.534, 0.05, 10, "G5R"},
          {"Matane", 48.846, -67.531, 0.04, 6, "G4W"},
          {"Amqui", 48.464, -67.431, 0.04, 3, "G5J"},
          {"Trois-Pistoles", 48.122, -69.176, 0.03, 2, "G0L"}}},
        {"Saguenay\xE2\x80\x93Lac-Saint-Jean",
         183.9,
         {{"Saguenay", 48.428, -71.068, 0.12, 24, "G7H"},
          {"Alma", 48.550, -71.649, 0.05, 8, "G8B"},
          {"Roberval", 48.519, -72.223, 0.04, 4, "G8H"},
          {"Dolbeau-Mistassini", 48.878, -72.231, 0.04, 4, "G8L"},
          {"Saint-F\xC3\xA9licien", 48.650, -72.449, 0.03, 3, "G8K"}}},
        {"Capitale-Nationale",
         178.9,
         {{"Qu\xC3\xA9"
           "bec",
           46.813, -71.208, 0.12, 70, "G1R"},
          {"L'Ancienne-Lorette", 46.794, -71.355, 0.02, 4, "G2E"},
          {"Baie-Saint-Paul", 47.441, -70.498, 0.03, 3, "G3Z"},
          {"La Malbaie", 47.654, -70.153, 0.04, 3, "G5A"},
          {"Donnacona", 46.681, -71.727, 0.03, 3, "G3M"},
          {"Saint-Raymond", 46.899, -71.836, 0.03, 2, "G3L"}}},
        {"Mauricie",
         180.9,
         {{"Trois-Rivi\xC3\xA8res", 46.343, -72.543, 0.09, 30, "G9A"},
          {"Shawinigan", 46.567, -72.749, 0.06, 12, "G9N"},
          {"La Tuque", 47.436, -72.785, 0.04, 3, "G9X"},
          {"Louiseville", 46.257, -72.944, 0.03, 3, "J5V"}}},
        {"Estrie",
         179.9,
         {{"Sherbrooke", 45.404, -71.893, 0.09, 34, "J1H"},
          {"Magog", 45.266, -72.148, 0.04, 8, "J1X"},
          {"Coaticook", 45.134, -71.803, 0.03, 3, "J1A"},
          {"Lac-M\xC3\xA9gantic", 45.577, -70.883, 0.03, 3, "G6B"},
          {"Val-des-Sources", 45.774, -71.933, 0.03, 2, "J1T"}}},
        {"Montr\xC3\xA9"
         "al",
         181.9,
         {{"Montr\xC3\xA9"
           "al",
           45.509, -73.588, 0.09, 170, "H2X"},
          {"Dorval", 45.447, -73.750, 0.02, 6, "H9S"},
          {"Pointe-Claire", 45.449, -73.817, 0.02, 6, "H9R"},
          {"Montr\xC3\xA9"
           "al-Nord",
           45.602, -73.630, 0.02, 8, "H1G"}}},
        {"Outaouais",
         177.9,
         {{"Gatineau", 45.477, -75.701, 0.10, 44, "J8X"},
          {"Maniwaki", 46.375, -75.977, 0.03, 3, "J9E"},
          {"Shawville", 45.602, -76.488, 0.03, 2, "J0X"},
          {"Val-des-Monts", 45.650, -75.667, 0.04, 3, "J8N"},
          {"Chelsea", 45.500, -75.800, 0.03, 2, "J9B"}}},
        {"Abitibi-T\xC3\xA9miscamingue",
         186.9,
         {{"Rouyn-Noranda", 48.236, -79.023, 0.06, 12, "J9X"},
          {"Val-d'Or", 48.097, -77.783, 0.05, 11, "J9P"},
          {"Amos", 48.566, -78.117, 0.04, 6, "J9T"},
          {"La Sarre", 48.800, -79.200, 0.03, 3, "J9Z"},
          {"Ville-Marie", 47.333, -79.433, 0.03, 2, "J9V"}}},
        {"C\xC3\xB4te-Nord",
         192.9,
         {{"Sept-\xC3\x8Eles", 50.212, -66.376, 0.05, 8, "G4R"},
          {"Baie-Comeau", 49.221, -68.150, 0.05, 8, "G4Z"},
          {"Port-Cartier", 50.033, -66.867, 0.03, 2, "G5B"},
          {"Forestville", 48.738, -69.083, 0.03, 2, "G0T"},
          {"Havre-Saint-Pierre", 50.243, -63.600, 0.02, 2, "G0G"}}},
        {"Nord-du-Qu\xC3\xA9"
         "bec",
         196.9,
         {{"Chibougamau", 49.913, -74.371, 0.04, 4, "G8P"},
          {"Chapais", 49.780, -74.855, 0.02, 1, "G0W"},
          {"Matagami", 49.750, -77.633, 0.02, 1, "J0Y"},
          {"Lebel-sur-Qu\xC3\xA9villon", 49.050, -76.983, 0.02, 1, "J0Y"}}},
        {"Gasp\xC3\xA9sie\xE2\x80\x93\xC3\x8Eles-de-la-Madeleine",
         189.9,
         {{"Gasp\xC3\xA9", 48.831, -64.487, 0.06, 5, "G4X"},
          {"Sainte-Anne-des-Monts", 49.124, -66.492, 0.04, 3, "G4V"},
          {"Chandler", 48.350, -64.683, 0.03, 2, "G0C"},
          {"New Richmond", 48.162, -65.859, 0.03, 2, "G0C"},
          {"Carleton-sur-Mer", 48.104, -66.128, 0.03, 2, "G0C"},
          {"Les \xC3\x8Eles-de-la-Madeleine", 47.380, -61.860, 0.05, 3, "G4T"}}},
        {"Chaudi\xC3\xA8re-Appalaches",
         179.9,
         {{"L\xC3\xA9vis", 46.803, -71.178, 0.07, 26, "G6V"},
          {"Saint-Georges", 46.117, -70.667, 0.04, 10, "G5Y"},
          {"Thetford Mines", 46.092, -71.302, 0.04, 6, "G6G"},
          {"Montmagny", 46.980, -70.555, 0.03, 4, "G5V"},
          {"Sainte-Marie", 46.443, -71.012, 0.03, 4, "G6E"}}},
        {"Laval", 180.9, {{"Laval", 45.570, -73.725, 0.07, 45, "H7N"}}},
        {"Lanaudi\xC3\xA8re",
         179.9,
         {{"Joliette", 46.022, -73.436, 0.04, 10, "J6E"},
          {"Terrebonne", 45.700, -73.647, 0.05, 18, "J6W"},
          {"Repentigny", 45.742, -73.450, 0.04, 14, "J6A"},
          {"Mascouche", 45.746, -73.600, 0.03, 8, "J7K"},
          {"Saint-Donat", 46.319, -74.222, 0.03, 2, "J0T"}}},
        {"Laurentides",
         180.9,
         {{"Saint-J\xC3\xA9r\xC3\xB4me", 45.780, -74.004, 0.05, 16, "J7Z"},
          {"Mirabel", 45.650, -74.083, 0.06, 10, "J7J"},
          {"Blainville", 45.670, -73.880, 0.03, 10, "J7C"},
          {"Sainte-Agathe-des-Monts", 46.050, -74.283, 0.03, 4, "J8C"},
          {"Mont-Tremblant", 46.118, -74.596, 0.04, 4, "J8E"},
          {"Mont-Laurier", 46.551, -75.499, 0.03, 3, "J9L"}}},
        {"Mont\xC3\xA9r\xC3\xA9gie",
         178.9,
         {{"Longueuil", 45.531, -73.518, 0.05, 40, "J4K"},
          {"Brossard", 45.459, -73.466, 0.03, 16, "J4W"},
          {"Saint-Jean-sur-Richelieu", 45.307, -73.263, 0.05, 14, "J3B"},
          {"Granby", 45.400, -72.733, 0.04, 12, "J2G"},
          {"Saint-Hyacinthe", 45.631, -72.957, 0.04, 12, "J2S"},
          {"Ch\xC3\xA2teauguay", 45.380, -73.750, 0.03, 10, "J6J"},
          {"Vaudreuil-Dorion", 45.400, -74.033, 0.04, 10, "J7V"},
          {"Sorel-Tracy", 46.033, -73.117, 0.03, 7, "J3P"}}},
        {"Centre-du-Qu\xC3\xA9"
         "bec",
         178.9,
         {{"Drummondville", 45.883, -72.483, 0.06, 18, "J2B"},
          {"Victoriaville", 46.057, -71.966, 0.05, 12, "G6P"},
          {"B\xC3\xA9"
           "cancour",
           46.343, -72.432, 0.05, 3, "G9H"},
          {"Nicolet", 46.224, -72.612, 0.03, 3, "J3T"},
          {"Plessisville", 46.218, -71.775, 0.03, 3, "G6L"}}},
    };
    // The table is static and const, so the pointers to regions and cities that buildFeed keeps
    // stay valid.
    return r;
}

// The offset is added to the region's base price before the random spread. Costco in Laval centres
// on 180.9 - 9.0 = 171.9 cents.
struct Brand {
    const char* name;
    int weight;
    double offset;  // cents, against the regional price
};

const std::vector<Brand>& brands() {
    // Weights are relative and need not add up to 100; they total 110 here, so Ultramar gets 20 in
    // 110. The last entry's name is compared byte for byte in buildFeed to choose another form of
    // station name, so both spellings must change together.
    static const std::vector<Brand> b = {
        {"Ultramar", 20, 0.0},     {"Petro-Canada", 18, 1.0},
        {"Esso", 14, 0.5},         {"Shell", 12, 1.5},
        {"Couche-Tard", 10, -0.5}, {"Crevier", 6, -1.5},
        {"Irving", 5, 0.0},        {"Sonic", 4, -1.0},
        {"Harnois", 4, 0.0},       {"Pioneer", 3, -0.5},
        {"Costco", 2, -9.0},       {"Olco", 3, -1.0},
        {"Eko", 3, -0.5},          {"Ind\xC3\xA9pendant", 6, -2.0},
    };
    return b;
}

// The index is drawn from the array's size, so adding a street needs no other edit but changes the
// addresses a given seed produces. The two adjacent literals near the end form a single entry,
// split for the same hex escape reason as in the region table.
const char* const kStreets[] = {
    "rue Principale",
    "boulevard Saint-Joseph",
    "rue Notre-Dame",
    "chemin du Lac",
    "route 132",
    "boulevard Laurier",
    "rue Saint-Jean",
    "avenue du Parc",
    "boulevard Industriel",
    "rue King Ouest",
    "rue de l'\xC3\x89glise",
    "boulevard des Forges",
    "chemin Sainte-Foy",
    "rue Sherbrooke Est",
    "boulevard Taschereau",
    "route 117",
    "rue du March\xC3\xA9",
    "boulevard Ren\xC3\xA9-L\xC3\xA9vesque",
    "rue Wellington",
    "mont\xC3\xA9"
    "e Masson",
    "boulevard Cur\xC3\xA9-Labelle",
    "rue Racine",
    "avenue Larivi\xC3\xA8re",
    "chemin de la Rivi\xC3\xA8re",
};

// Draws r below the total weight and subtracts weights until it goes negative. With weights 14, 10
// and 6, r = 13 picks the first item, while r = 14 drops to 0 and then to -10, picking the second.
// Items must not be empty and the weights must have a positive sum. The result refers into items,
// so the vector must outlive it and must not grow meanwhile.
template <class T, class W>
const T& pickWeighted(Rng& rng, const std::vector<T>& items, W weight) {
    long total = 0;
    for (const T& it : items) total += weight(it);
    long r = static_cast<long>(rng.below(static_cast<std::uint64_t>(total)));
    for (const T& it : items) {
        r -= weight(it);
        if (r < 0) return it;
    }
    // Not reached while the weights add up to a positive total, since r starts below it; it gives
    // the function a return on the remaining path.
    return items.back();
}

// to_chars ignores the locale, so the decimal separator is a point on any machine, as JSON numbers
// need. Trailing zeros are kept: 48.55 with six decimals gives 48.550000.
std::string fixed(double v, int decimals) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

// Posted prices end in .9 most of the time.
double postedPrice(Rng& rng, double around) {
    // Only the whole cents of the target survive: 187.4 becomes 187.9 four times in five,
    // otherwise 187.0 to 187.9 in steps of a tenth. As that second path can also give .9, about
    // 82% of prices end so. The number of draws does not depend on the target price, which keeps
    // shifted and unshifted feeds in step.
    double cents = std::floor(around);
    return rng.chance(0.8) ? cents + 0.9 : cents + static_cast<double>(rng.below(10)) / 10.0;
}

std::string postalCode(Rng& rng, const char* fsa) {
    // Twenty letters, without D, F, I, O, Q and U, which Canadian postal codes do not use. The
    // bound of 20 below must match this length; 21 would let the terminating zero byte through.
    static const char letters[] = "ABCEGHJKLMNPRSTVWXYZ";
    std::string pc = fsa;
    pc += ' ';
    // Separate statements fix the order of the draws. Joined in one expression, the order could
    // depend on the compiler, and so could the output for a seed.
    pc += static_cast<char>('0' + rng.below(10));
    pc += letters[rng.below(20)];
    pc += static_cast<char>('0' + rng.below(10));
    return pc;
}

// Writes one entry of a station's Prices array and uses one draw for its form: 1.5% are "N/D",
// 0.5% are null, 2% carry a price with IsAvailable false, and 96% carry a price with IsAvailable
// true. The first two forms leave IsAvailable true.
void writePrice(JsonWriter& w, const char* grade, Rng& rng, double price) {
    w.beginObject();
    w.key("GasType");
    w.string(grade);
    w.key("Price");
    double roll = rng.unit();
    bool available = true;
    if (roll < 0.015) {
        w.string("N/D");
    } else if (roll < 0.02) {
        w.null();
    } else {
        // The price is a string with one decimal and a UTF-8 cent sign, such as 184.9¢, so a
        // reader has to strip the sign before parsing.
        w.string(fixed(price, 1) + "\xC2\xA2");
        available = roll >= 0.04;  // posted, but not on sale
    }
    w.key("IsAvailable");
    w.boolean(available);
    w.endObject();
}

// buildFeed relies on limits that parseArgs enforces: stations from 0 to 1000000, shiftEvery at
// least 1 and a finite priceShift. Code that fills this struct another way must keep them.
struct Options {
    long stations = 2400;
    std::uint64_t seed = 1;
    // The only value here taken from the clock; --generated-at replaces it, which makes two runs
    // comparable.
    std::string generatedAt = formatUtc(std::chrono::system_clock::now());
    double priceShift = 0;
    long shiftEvery = 1;
    std::string out;
};

std::string buildFeed(const Options& opt) {
    // One generator feeds the whole document, so adding, removing or reordering a draw below
    // changes the stations that follow for the same seed. No draw depends on a price, hence two
    // runs differing only in --price-shift give the same stations, addresses and availability.
    Rng rng{opt.seed};
    std::string json;
    // Only an estimate to avoid repeated regrowth: 2400 stations reserve 1248512 bytes. The cast
    // relies on a count that is not negative.
    json.reserve(static_cast<std::size_t>(opt.stations) * 520 + 512);
    JsonWriter w(json);
    w.beginObject();
    w.key("type");
    w.string("FeatureCollection");
    w.key("metadata");
    w.beginObject();
    w.key("generated_at");
    w.string(opt.generatedAt);
    w.key("excel_url");
    w.string("https://regieessencequebec.ca/stations.xlsx");
    w.key("total_stations");
    w.integer(opt.stations);
    w.key("excel_size_bytes");
    // Computed from the station count, not measured from a file: 2400 stations give 281013.
    w.integer(48213 + opt.stations * 97);
    w.endObject();
    w.key("features");
    w.beginArray();

    std::set<std::string> addresses;
    // Flattens regions into one list so that a single weighted pick yields both the city and its
    // region. The list is complete before the station loop, so references into it hold.
    std::vector<std::pair<const Region*, const City*>> places;
    for (const Region& r : regions())
        for (const City& c : r.cities) places.emplace_back(&r, &c);

    for (long i = 0; i < opt.stations; ++i) {
        const auto& [region, city] = pickWeighted(rng, places, [](const auto& p) { return p.second->weight; });
        const Brand& brand = pickWeighted(rng, brands(), [](const Brand& b) { return b.weight; });

        // Addresses identify stations downstream, so they must be unique.
        std::string address;
        // Eight attempts use a plain number, which gives 9899 * 24 = 237576 possible addresses per
        // city. From the ninth on, the station index is appended, so the loop ends even when a
        // city is crowded. The insert both tests and records the address.
        for (int attempt = 0;; ++attempt) {
            std::string number = std::to_string(1 + rng.below(9899));
            if (attempt >= 8) number += "-" + std::to_string(i);  // unique through i
            address = number + " " + kStreets[rng.below(std::size(kStreets))] + ", " + city->name;
            if (addresses.insert(address).second) break;
        }

        double lat = city->lat + rng.bell() * city->spread;
        // One over the cosine of 45 degrees is about 1.41, so stations spread about as far east to
        // west as north to south. Montréal's 0.09 allows 0.126 degrees of longitude either way.
        double lng = city->lng + rng.bell() * city->spread * 1.4;  // a degree of longitude is shorter here
        // The shift is added after rounding to a posted price, so the regular price moves by
        // exactly that amount. With --shift-every 3, stations 0, 3, 6 and so on move. The modulo
        // needs shiftEvery to be at least 1.
        double regular = postedPrice(rng, region->basePrice + brand.offset + rng.bell() * 6.0) +
                         (i % opt.shiftEvery == 0 ? opt.priceShift : 0.0);
        // Super and diesel start from the shifted regular price, so they follow it. A shift of 2
        // cents turns a super target of 206.9 into 208.9 and moves its posted price by 2; a
        // fractional shift moves it by whole cents only, because postedPrice rounds down first.
        // Super aims 18 to 26 cents above regular, diesel from 6 below to 14 above.
        double super = postedPrice(rng, regular + 18.0 + rng.unit() * 8.0);
        double diesel = postedPrice(rng, regular + 4.0 + rng.bell() * 10.0);
        bool hasSuper = rng.chance(0.85);
        bool hasDiesel = rng.chance(0.65);

        // Names may repeat within a city; only the address is kept unique. The independent
        // stations use one more draw, to choose between two forms such as "Station du Coin Alma"
        // and "Station Centrale Alma".
        std::string name = std::string(brand.name) == "Ind\xC3\xA9pendant"
                               ? std::string("Station ") + (rng.chance(0.5) ? "du Coin " : "Centrale ") + city->name
                               : std::string(brand.name) + " " + city->name;

        w.beginObject();
        w.key("type");
        w.string("Feature");
        w.key("geometry");
        w.beginObject();
        w.key("type");
        w.string("Point");
        w.key("coordinates");
        // GeoJSON puts longitude before latitude. The pair is built as text to keep exactly six
        // decimals.
        w.raw("[" + fixed(lng, 6) + "," + fixed(lat, 6) + "]");
        w.endObject();
        w.key("properties");
        w.beginObject();
        w.key("Name");
        w.string(name);
        w.key("brand");
        w.string(brand.name);
        w.key("Address");
        w.string(address);
        w.key("PostalCode");
        w.string(postalCode(rng, city->fsa));
        w.key("Region");
        w.string(region->name);
        w.key("Prices");
        w.beginArray();
        // The regular grade is present for every station, even if its price is "N/D" or null,
        // while the other two may be left out entirely.
        writePrice(w, "R\xC3\xA9gulier", rng, regular);
        if (hasSuper) writePrice(w, "Super", rng, super);
        if (hasDiesel) writePrice(w, "Diesel", rng, diesel);
        w.endArray();
        w.endObject();
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return json;
}

// Compresses before opening the file, so a failed compression leaves an existing file untouched.
// Even empty input has a gzip header and trailer, so an empty result can only mean failure.
bool gzipToFile(const std::string& data, const std::string& path) {
    std::string out = gzipBytes(data, 9);
    if (out.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only when flushed. A failure here can leave a partial
    // file behind.
    return std::fclose(f) == 0 && ok;
}

// The whole text must be the number: "12x", an empty string, a leading space or "+5" are refused,
// as is a value too large for T. An unsigned T also refuses "-1". The output may already be set
// when trailing text causes the refusal.
template <class T>
bool parseNumber(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool parseArgs(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Advances the loop's own index, so the value is not read again as an option. It takes the
        // next argument whatever it looks like, which lets --price-shift accept -2, and gives null
        // when the option comes last. Callers test for null before making a string_view from it.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--stations") {
            const char* v = value();
            if (!v || !parseNumber(v, opt.stations) || opt.stations < 0 || opt.stations > 1000000) return false;
        } else if (a == "--seed") {
            const char* v = value();
            if (!v || !parseNumber(v, opt.seed)) return false;
        } else if (a == "--generated-at") {
            const char* v = value();
            if (!v) return false;
            opt.generatedAt = v;
        } else if (a == "--price-shift") {
            const char* v = value();
            // from_chars accepts "inf" and "nan" as doubles, so finiteness needs its own test.
            if (!v || !parseNumber(std::string_view(v), opt.priceShift) || !std::isfinite(opt.priceShift)) return false;
        } else if (a == "--shift-every") {
            const char* v = value();
            if (!v || !parseNumber(v, opt.shiftEvery) || opt.shiftEvery < 1) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else if (opt.out.empty()) {
            opt.out = std::string(a);
        } else {
            return false;
        }
    }
    // The output name is required, and a second one is refused above. On false, the options may be
    // partly filled, so main uses them only on success.
    return !opt.out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parseArgs(argc, argv, opt)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The whole feed is held in memory before the output is opened. Exit status 2 means bad
    // arguments and 1 means the file could not be produced.
    std::string json = buildFeed(opt);
    if (!gzipToFile(json, opt.out)) {
        std::fprintf(stderr, "vorlane-genfeed: cannot write %s\n", opt.out.c_str());
        return 1;
    }
    return 0;
}
