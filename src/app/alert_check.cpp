/*
 * Checks the stored alerts in one pass and saves afterwards: stations are indexed by address, each
 * alert is stepped against its station's price, and only the differences are collected, to be
 * saved together.
 */
#include "app/alert_check.hpp"

#include <string_view>
#include <unordered_map>

#include "domain/alert.hpp"
#include "store/alerts.hpp"

namespace vorlane {

Result<AlertCheckFigures> checkAlerts(Db& db, const StationsResponse& generation) {
    // The first station of an address, as the recording keeps it.
    std::unordered_map<std::string_view, const Station*> byAddress;
    // Keys and values point into `generation`, which must stay unchanged while the map is in use.
    byAddress.reserve(generation.Stations.size());
    for (const Station& s : generation.Stations) byAddress.emplace(s.Address, &s);

    AlertCheckFigures figures;
    std::vector<AlertChange> changes;
    auto read = forEachAlert(db, [&](const AlertView& a) {
        auto it = byAddress.find(a.address);
        const Station* st = it == byAddress.end() ? nullptr : it->second;
        // An alert whose address is not in the generation is still stepped, with price 0.
        const double price = st ? priceFor(*st, a.fuel) : 0;
        AlertStep step = stepAlert(a.phase, price, a.below);
        // An alert that fires is written even when its phase stays the same.
        if (step.next == a.phase && !step.fire) return;
        AlertChange ch{a.rowid, step.next, std::nullopt};
        if (step.fire) {
            ch.payload = alertPayload(*st, a.fuel, price);
            ++figures.fired;
        }
        changes.push_back(std::move(ch));
    });
    if (!read) return read.error();
    figures.alerts = read.value();
    figures.changed = changes.size();
    if (Status st = saveAlertChanges(db, changes); !st) return st.error();
    return figures;
}

}  // namespace vorlane
