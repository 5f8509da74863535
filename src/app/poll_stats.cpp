/*
 * Records poll and recording outcomes; the last attempt's fields change together under the mutex,
 * so view() copies a consistent state.
 */
#include "app/poll_stats.hpp"

namespace vorlane {

void PollStats::noteSuccess(std::chrono::system_clock::time_point at) {
    ok_.add();
    std::lock_guard lock(mu_);
    v_.lastPollAt = at;
    v_.lastSuccessAt = at;
    v_.lastOk = true;
    v_.lastError.reset();
}

void PollStats::noteFailure(std::chrono::system_clock::time_point at, std::string error) {
    failed_.add();
    std::lock_guard lock(mu_);
    // lastSuccessAt is left alone, so it still tells when a poll last succeeded.
    v_.lastPollAt = at;
    v_.lastOk = false;
    v_.lastError = std::move(error);
}

PollView PollStats::view() const {
    std::lock_guard lock(mu_);
    return v_;
}

void PollStats::noteRecording(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    v_.lastRecordOk = !error;
    v_.lastRecordError = std::move(error);
}

}  // namespace vorlane
