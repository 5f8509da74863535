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
    Counter ok;
    Counter failed;
    Histogram pollSeconds{pollSecondsBounds()};
    Histogram recordSeconds{pollSecondsBounds()};

    void noteSuccess(std::chrono::system_clock::time_point at);
    void noteFailure(std::chrono::system_clock::time_point at, std::string error);
    // The outcome of a recording: its logged line when it failed.
    void noteRecording(std::optional<std::string> error);
    PollView view() const;

private:
    mutable std::mutex mu_;
    PollView v_;
};

}  // namespace vorlane
