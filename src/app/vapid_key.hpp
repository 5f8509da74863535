#pragma once
// The service's VAPID key pair: made at the first start and kept in the
// database, never anywhere else (nor in a log line).
#include <memory>

#include "common/p256.hpp"
#include "common/result.hpp"
#include "store/db.hpp"

namespace vorlane {

Result<P256Key> loadOrMakeVapidKey(Db& db);

}  // namespace vorlane
