#pragma once
// One poll: fetch -> publish the immutable generation -> record -> publish
// what the recording changed. Nothing here knows about HTTP.
#include <functional>
#include <optional>
#include <string>

#include "app/services.hpp"

namespace vorlane {

void pollOnce(Services& services, const std::string& feedUrl);

// Runs one poll; whatever it throws is logged as the poll's failure
// ("poll error: ..."), so the schedule goes on with the next tick. The
// logged line when it threw.
std::optional<std::string> guardedPoll(const std::function<void()>& poll);

// Never returns: one poll at once, then one per tick of the 300 s grid.
[[noreturn]] void runPoller(Services& services, std::string feedUrl);

}  // namespace vorlane
