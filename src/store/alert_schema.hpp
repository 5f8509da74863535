#pragma once
// The tables of price alerts, in one place: the service's VAPID key, the
// push subscriptions and their alerts. Nothing about the client is kept
// (no address, no user agent); tokens are kept as their SHA-256 only.
#include <sqlite3.h>

#include "common/result.hpp"

namespace vorlane {

Status createAlertTables(sqlite3* conn);
// A later step: the state of each message (queued or being sent, its tries).
Status addMessageStates(sqlite3* conn);

}  // namespace vorlane
