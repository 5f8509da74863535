/*
 * Stamps a message with the local time and writes it to standard error as one line, under a
 * process-wide lock.
 */
#include "common/log.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace vorlane {

namespace {
std::mutex logMu;
}

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line;
    line.reserve(n + message.size() + 1);
    line.append(stamp, n).append(message).push_back('\n');
    std::lock_guard lock(logMu);
    // write(2) of one buffer keeps the line whole even beside other writers.
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        // An error ends the loop and drops the rest of the line, so logging never reports failure
        // to its caller.
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

void fatal(std::string_view message) {
    logLine(message);
    // Skips destructors and atexit handlers; the message is already out, because logLine does not
    // buffer.
    std::_Exit(1);
}

}  // namespace vorlane
