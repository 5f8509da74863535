#pragma once
// What a handler reads besides its parameters: the publication it answers
// for, the store, the templates and the request's time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>

#include "common/result.hpp"
#include "domain/publication.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
#include "store/read_gate.hpp"
#include "web/advice.hpp"
#include "web/series_pieces.hpp"

namespace vorlane {

struct Templates;  // web/templates.hpp

struct Sources {
    std::shared_ptr<const Publication> pub;  // never null
    Db& db;
    DeltaCache& deltas;
    ReadGate& longReads;  // every series read goes through it
    const Templates& tmpl;
    std::chrono::system_clock::time_point now;
    // Every region's advice for the publication, made on first use (null:
    // none, the pages leave the card out); unset: no advice at all.
    std::function<std::shared_ptr<const AdviceAnswers>()> advice = {};
    // The longest answer worth keeping (the answer cache's budget): a series
    // estimated longer is written while sent instead of built.
    std::size_t keptAnswerBytes = std::numeric_limits<std::size_t>::max();
    // The pieces of such series, shared by the clients reading one at once
    // (null: each reads its own).
    SeriesPieces* seriesPieces = nullptr;
};

std::shared_ptr<const AdviceAnswers> adviceNow(const Sources& s);

// The 48-hour price changes at the request's time: the published ones
// while they hold, else read (kept pairs, see store/delta_cache.hpp).
Result<std::shared_ptr<const PriceChanges>> changesNow(const Sources& s);
// Until when those changes stay the same.
std::chrono::system_clock::time_point changesHeldUntil(const PriceChanges& c);

}  // namespace vorlane
