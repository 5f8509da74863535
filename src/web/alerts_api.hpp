#pragma once
// The alert routes: GET /api/push/key, GET and POST /api/alerts,
// DELETE /api/alerts/<id>. Every refusal is a 4xx (or 503 when full) with
// a short text and stores nothing; a missing or wrong token reads as 404,
// so ids cannot be probed.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/push_endpoint.hpp"
#include "domain/generation.hpp"
#include "http/message.hpp"
#include "store/alerts.hpp"
#include "store/db.hpp"
#include "web/creation_limit.hpp"

namespace vorlane {

struct AlertApiInputs {
    Db& db;
    std::shared_ptr<const Generation> live;  // null before the first poll
    const std::vector<std::string>& allowedPrefixes;
    const HostResolver& resolve;
    CreationLimit& creations;
    AlertLimits limits;
    bool available = true;                        // false: the key could not be kept, every route answers 503
    std::atomic<std::int64_t>* stored = nullptr;  // moved by each creation and deletion
};

// {"publicKey":"<base64url of the uncompressed point>"}; 503 without one.
Response handlePushKey(const Request& req, const std::string& publicKey);
Response handleAlerts(const Request& req, const AlertApiInputs& in);
Response handleAlertById(const Request& req, const AlertApiInputs& in);

// The client an hour's creations are counted for: the connected address,
// or, behind a proxy on this machine, the last address it forwarded.
std::string clientAddress(const Request& req);

}  // namespace vorlane
