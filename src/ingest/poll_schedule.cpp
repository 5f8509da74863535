/*
 * Calls poll on the calling thread at once, then again at fixed grid times.
 */
#include "ingest/poll_schedule.hpp"

#include <thread>

namespace vorlane {

void runOnSchedule(std::chrono::steady_clock::duration interval, const std::function<void()>& poll) {
    using clock = std::chrono::steady_clock;
    poll();
    const auto start = clock::now();
    auto next = start + interval;
    for (;;) {
        std::this_thread::sleep_until(next);
        const auto woke = clock::now();
        poll();
        // With a 300 s interval, waking at 310 s gives 600 s, even if already past.
        next = start + ((woke - start) / interval + 1) * interval;
    }
}

}  // namespace vorlane
