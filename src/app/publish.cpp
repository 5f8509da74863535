/*
 * Turns poll events into numbered publications. Each publishing function gathers its data first,
 * sets the fields inside a publishNext callback, then drops the kept answers older than the new
 * number. Region lists are shared and immutable, so a change means building another list.
 */
#include "app/publish.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"

namespace vorlane {

namespace {

using Names = std::vector<std::string>;

std::shared_ptr<const Names> scanRegions(Db& db) {
    auto names = queryRegions(db);
    if (!names) {
        // Unknown: the routes read the table until a scan succeeds.
        logLine("query regions: " + names.error().message);
        countDbError(DbStep::query);
        return nullptr;
    }
    return std::make_shared<const Names>(std::move(names).value());
}

// The list with the recorded regions added, in byte order.
std::shared_ptr<const Names> withRegions(const std::shared_ptr<const Names>& known, const Names& added) {
    Names names = *known;
    for (const std::string& r : added) {
        // The search needs names sorted, and inserting at its result keeps them so: {"A", "C"}
        // with "B" and "C" added gives {"A", "B", "C"}.
        auto at = std::lower_bound(names.begin(), names.end(), r);
        if (at == names.end() || *at != r) names.insert(at, r);
    }
    // Names are only inserted, so an equal size means nothing was new.
    if (names.size() == known->size()) return known;
    return std::make_shared<const Names>(std::move(names));
}

// Call after publishNext, so that the number read is the new one.
void published(Services& s) { s.answers.dropOlderThan(s.publication.get()->number); }

}  // namespace

void publishStart(Services& s) {
    auto regions = s.db ? scanRegions(*s.db) : nullptr;
    s.publication.publishNext([&](Publication& p) { p.regions = std::move(regions); });
    published(s);
}

void publishLive(Services& s, std::shared_ptr<const Generation> gen) {
    const auto& live = s.publication.get()->live;
    // Compares contents, not pointers; returning early keeps the number, and so the kept answers.
    // A null on either side publishes.
    if (live && gen && live->response && gen->response && *live->response == *gen->response) return;
    s.publication.publishNext([&](Publication& p) {
        // Read before the move below empties gen.
        p.feedTime = gen && gen->response ? gen->response->LastUpdated : std::string();
        p.live = std::move(gen);
    });
    published(s);
}

void publishRecording(Services& s, const RecordedWrite& w) {
    using Outcome = RecordedWrite::Outcome;
    if (w.outcome == Outcome::none || w.outcome == Outcome::unchanged || !s.db) return;
    std::shared_ptr<const Names> regions;
    // Only this outcome adds to the known state; the remaining ones forget the deltas and rescan.
    if (w.outcome == Outcome::changed) {
        s.deltas.noteRecording(w.generatedAt, w.cutoff);
        const auto& known = s.publication.get()->regions;
        regions = known ? withRegions(known, w.regions) : scanRegions(*s.db);
    } else {
        s.deltas.forget();
        regions = scanRegions(*s.db);
    }
    // Read now, so that the first request after the poll finds them made.
    auto changes = priceChangesAt(*s.db, s.deltas, serviceNow());
    // A failure still publishes, with null changes.
    if (!changes) {
        logLine("build deltas: " + changes.error().message);
        countDbError(DbStep::query);
    }
    s.publication.publishNext([&](Publication& p) {
        p.changes = changes ? *changes : nullptr;
        p.regions = std::move(regions);
    });
    published(s);
}

void recordAndPublish(Services& s, const StationsResponse& response) {
    // Needs a database: s.db is dereferenced before publishRecording checks it.
    publishRecording(s, recordFetch(*s.db, response));
}

}  // namespace vorlane
