#pragma once
// A price alert's rule: fire once when a station's price for a fuel comes
// to or under the alert's limit, and again only after it has been above.
#include <optional>
#include <string>
#include <string_view>

#include "domain/station.hpp"

namespace vorlane {

enum class Fuel { regular, super, diesel };

std::optional<Fuel> parseFuel(std::string_view key);
std::string_view fuelKey(Fuel f);    // "regular"
std::string_view fuelLabel(Fuel f);  // "Régulier"
// The station's posted price for the fuel; 0 or less means none.
double priceFor(const Station& s, Fuel f);

// What is stored of an alert between generations: nothing seen yet, last
// seen above the limit, or last seen at or under it (told already).
enum class AlertPhase : int { fresh = 0, above = 1, atOrBelow = 2 };

struct AlertStep {
    AlertPhase next;
    bool fire;
};

// One generation's price for the alert's station and fuel. A missing price
// (no station, no price) tells nothing: the phase stays and nothing fires,
// so a price that drops out for a generation does not fire again.
AlertStep stepAlert(AlertPhase phase, double price, double below);

// The push message's JSON: title, body, url, address, fuel, price.
std::string alertPayload(const Station& s, Fuel f, double price);

}  // namespace vorlane
