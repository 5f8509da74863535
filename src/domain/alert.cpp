#include "domain/alert.hpp"

#include <cstdio>

#include "common/json_writer.hpp"
#include "common/uri.hpp"

namespace vorlane {

std::optional<Fuel> parseFuel(std::string_view key) {
    if (key == "regular") return Fuel::regular;
    if (key == "super") return Fuel::super;
    if (key == "diesel") return Fuel::diesel;
    return std::nullopt;
}

std::string_view fuelKey(Fuel f) {
    switch (f) {
        case Fuel::regular: return "regular";
        case Fuel::super: return "super";
        case Fuel::diesel: return "diesel";
    }
    return "regular";
}

std::string_view fuelLabel(Fuel f) {
    switch (f) {
        case Fuel::regular: return "R\u00e9gulier";
        case Fuel::super: return "Super";
        case Fuel::diesel: return "Diesel";
    }
    return "R\u00e9gulier";
}

double priceFor(const Station& s, Fuel f) {
    switch (f) {
        case Fuel::regular: return s.Regular;
        case Fuel::super: return s.Super;
        case Fuel::diesel: return s.Diesel;
    }
    return 0;
}

AlertStep stepAlert(AlertPhase phase, double price, double below) {
    if (!(price > 0)) return {phase, false};
    if (price <= below) return {AlertPhase::atOrBelow, phase != AlertPhase::atOrBelow};
    return {AlertPhase::above, false};
}

std::string alertPayload(const Station& s, Fuel f, double price) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f", price);
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("title");
    w.string(std::string(fuelLabel(f)) + " \u00e0 " + shown + " \u00a2/L");
    w.key("body");
    w.string(s.Name + ", " + s.Address);
    w.key("url");
    w.string("/station?address=" + encodeUriComponent(s.Address));
    w.key("address");
    w.string(s.Address);
    w.key("fuel");
    w.string(fuelKey(f));
    w.key("price");
    w.number(price);
    w.endObject();
    return out;
}

}  // namespace vorlane
