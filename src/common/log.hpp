#pragma once
// One line per event on standard error, prefixed "YYYY/MM/DD hh:mm:ss "
// in local time. Whole lines are written atomically under concurrency.
#include <string_view>

namespace vorlane {

void logLine(std::string_view message);

// Fatal: log the message and end the process at once with status 1.
[[noreturn]] void fatal(std::string_view message);

}  // namespace vorlane
