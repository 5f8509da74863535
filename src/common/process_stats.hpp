#pragma once
// The process's own figures from /proc (the standard process_* metrics).
#include <cstdint>
#include <optional>

namespace vorlane {

struct ProcessStats {
    double cpuSeconds = 0;  // user + system
    std::uint64_t residentBytes = 0;
    std::uint64_t virtualBytes = 0;
    std::uint64_t openFds = 0;
    std::uint64_t maxFds = 0;     // the soft limit
    double startTimeSeconds = 0;  // since the epoch
};

// Nothing when /proc cannot be read (not Linux, a sandbox that hides it).
std::optional<ProcessStats> readProcessStats();

}  // namespace vorlane
