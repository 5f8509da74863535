#pragma once
// When polls run: one at once, then one per tick of a fixed grid.
#include <chrono>
#include <functional>

namespace vorlane {

inline constexpr std::chrono::seconds kPollInterval{300};

// Never returns. The grid starts after the first poll; a poll that overruns
// leaves one tick pending and the other missed ticks are dropped, so two
// polls never run at once and none is made up for.
[[noreturn]] void runOnSchedule(std::chrono::steady_clock::duration interval, const std::function<void()>& poll);

}  // namespace vorlane
