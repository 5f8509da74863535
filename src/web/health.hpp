#pragma once
// GET /healthz: is a generation live, and how old is it. Reads only memory,
// never the database, so it answers while the database is locked or gone.
#include <chrono>
#include <memory>

#include <optional>
#include <string>

#include "domain/generation.hpp"
#include "http/message.hpp"

namespace vorlane {

// The last poll as the poll loop saw it.
struct PollView {
    std::optional<std::chrono::system_clock::time_point> lastPollAt;     // end of the last attempt
    std::optional<std::chrono::system_clock::time_point> lastSuccessAt;  // end of the last success
    bool lastOk = false;
    std::optional<std::string> lastError;  // of the last attempt, when it failed
    std::optional<bool> lastRecordOk;      // none before the first recording
    std::optional<std::string> lastRecordError;
};

struct HealthInputs {
    std::shared_ptr<const Generation> live;
    PollView poll;
    std::chrono::seconds staleAfter;  // since the last successful poll
    std::chrono::system_clock::time_point now;
};

// 200 {"status":"ok",…} once a generation is live ("degraded" while the
// recordings fail: the live data is still served), 503 {"status":"starting",…}
// before; the same keys either way.
Response handleHealth(const HealthInputs& in);

}  // namespace vorlane
