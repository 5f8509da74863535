#pragma once
// What the poll tells about itself: outcomes, durations and the last
// attempt, read by /healthz and /metrics.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "common/metrics.hpp"
#include "web/health.hpp"

namespace vorlane {

class PollStats {
public:
    const Counter& ok() const { return ok_; }
    const Counter& failed() const { return failed_; }
    const Histogram& pollSeconds() const { return pollSeconds_; }
    const Histogram& recordSeconds() const { return recordSeconds_; }
    void observePoll(std::chrono::nanoseconds took) { pollSeconds_.observe(took); }
    void observeRecording(std::chrono::nanoseconds took) { recordSeconds_.observe(took); }

    void noteSuccess(std::chrono::system_clock::time_point at);
    void noteFailure(std::chrono::system_clock::time_point at, std::string error);
    // The outcome of a recording: its logged line when it failed.
    void noteRecording(std::optional<std::string> error);
    PollView view() const;

private:
    Counter ok_;
    Counter failed_;
    Histogram pollSeconds_{pollSecondsBounds()};
    Histogram recordSeconds_{pollSecondsBounds()};
    mutable std::mutex mu_;
    PollView v_;
};

}  // namespace vorlane
