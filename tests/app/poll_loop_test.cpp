// Whatever a poll throws ends that poll, never the schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/poll.hpp"
#include "ingest/poll_schedule.hpp"

using namespace vorlane;

TEST(PollLoop, AThrownPollIsLoggedAndReturns) {
    struct Case {
        std::function<void()> poll;
        const char* logged;
    } cases[] = {
        {[] { throw std::runtime_error("boom"); }, "poll error: boom\n"},
        {[] { throw std::bad_alloc(); }, "poll error: std::bad_alloc\n"},
        {[] { throw 42; }, "poll error: unknown exception\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        guardedPoll(c.poll);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(log.ends_with(c.logged)) << log;
    }
}

TEST(PollLoop, TheScheduleGoesOnAfterThrowingPolls) {
    // The schedule never returns, so its thread outlives the test: it only
    // touches this counter, which lives as long as the process.
    static std::atomic<int> polls{0};
    std::thread([] {
        runOnSchedule(std::chrono::milliseconds(5), [] {
            guardedPoll([] {
                if (polls >= 5) return;  // enough shown; stay quiet from here on
                ++polls;
                throw std::bad_alloc();
            });
        });
    }).detach();
    for (int i = 0; i < 400 && polls < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(polls.load(), 5);
}
