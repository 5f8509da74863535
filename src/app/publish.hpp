#pragma once
// The poll's publications: at start, when a new live list is served, and
// after each recording that changed stored rows.
#include <memory>

#include "app/services.hpp"
#include "domain/generation.hpp"
#include "store/record.hpp"

namespace vorlane {

// The first publication: the recorded regions (one scan of their rows), no
// live list yet.
void publishStart(Services& s);
// A newly parsed list; a list equal to the live one changes nothing.
void publishLive(Services& s, std::shared_ptr<const Generation> gen);
// What a recording did: the price changes and regions it brought, or
// nothing when it changed no row.
void publishRecording(Services& s, const RecordedWrite& w);
// Records the generation and publishes what it changed, as the poll does.
void recordAndPublish(Services& s, const StationsResponse& response);

}  // namespace vorlane
