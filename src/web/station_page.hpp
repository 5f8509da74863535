#pragma once
// One station: its page ("/station?address=") and its JSON ("/api/station").
// Both read the live list for the station and its region, and the store
// by two key seeks for its history.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "domain/generation.hpp"
#include "domain/station_delta.hpp"
#include "domain/station_rank.hpp"
#include "http/message.hpp"
#include "store/db.hpp"
#include "store/station_history.hpp"
#include "web/params.hpp"
#include "web/sources.hpp"

namespace vorlane {

struct StationDetail {
    std::shared_ptr<const Generation> live;  // holds what `station` points into
    const Station* station = nullptr;        // the live station, or null
    std::optional<StationDelta> delta;       // first and last of the 48 hours
    StationHistory history;
    LastChanges lastChange;
    StationRanks rank;
    // Neither live nor in the history: no such station.
    bool found() const { return station || !history.prices.empty() || !history.daily.empty(); }
};

// `live` is the published generation, null before the first poll.
Result<StationDetail> loadStationDetail(std::shared_ptr<const Generation> live, Db& db, const std::string& address);

// {"station","delta","prices","daily","lastChange","rank"}; empty lists as
// null. False if a value cannot be written as JSON.
bool encodeStationDetail(const StationDetail& d, std::string& out);

Response handleStationApi(const Params& p, const Sources& s);
Response handleStationPage(const Params& p, const Sources& s);

}  // namespace vorlane
