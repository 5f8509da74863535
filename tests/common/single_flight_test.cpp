// One build per key and version, shared by everyone who asks meanwhile.
#include "common/single_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
using Flight = SingleFlight<std::string>;

std::size_t length(const std::string& s) { return s.size(); }

Flight::Value make(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

TEST(SingleFlight, ConcurrentCallersShareOneBuild) {
    Flight flight(1 << 20, length);
    std::atomic<int> builds{0};
    std::atomic<bool> release{false};
    std::vector<std::shared_ptr<const std::string>> got(64);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < got.size(); ++i) {
        callers.emplace_back([&, i] {
            auto v = flight.get("k", 2, [&] {
                ++builds;
                while (!release) std::this_thread::sleep_for(1ms);  // the others arrive meanwhile
                return make("answer");
            });
            if (v) got[i] = *v;
        });
    }
    // Release once every other caller has joined the build in flight.
    while (flight.shared() < got.size() - 1) std::this_thread::sleep_for(1ms);
    release = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(flight.builds(), 1u);
    for (const auto& p : got) {
        ASSERT_TRUE(p);
        EXPECT_EQ(p, got[0]) << "another copy of the bytes";
    }
    // Kept afterwards.
    auto again = flight.get("k", 2, [&] { return make("rebuilt"); });
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, got[0]);
}

TEST(SingleFlight, VersionsAndKeys) {
    Flight flight(1 << 20, length);
    int builds = 0;
    auto build = [&](std::string text) {
        return [&builds, text] {
            ++builds;
            return make(text);
        };
    };
    EXPECT_EQ(**flight.get("a", 2, build("a2")), "a2");
    EXPECT_EQ(**flight.get("b", 2, build("b2")), "b2");        // another key: its own build
    EXPECT_EQ(**flight.get("a", 4, build("a4")), "a4");        // a newer version replaces it
    EXPECT_EQ(**flight.get("a", 2, build("a2 again")), "a4");  // an older one takes the newer value
    EXPECT_EQ(**flight.get("b", 2, build("b2 again")), "b2");
    EXPECT_EQ(builds, 3);
}

TEST(SingleFlight, FailuresAreSharedButNotKept) {
    Flight flight(1 << 20, length);
    std::atomic<bool> release{false};
    std::atomic<int> builds{0};
    std::vector<std::string> errors(8);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        callers.emplace_back([&, i] {
            auto v = flight.get("k", 2, [&]() -> Flight::Value {
                ++builds;
                while (!release) std::this_thread::sleep_for(1ms);
                return Error{"database is locked"};
            });
            errors[i] = v ? "ok" : v.error().message;
        });
    }
    // Release once every other caller has joined the build in flight: one
    // that came after the failure would build again.
    while (flight.shared() < errors.size() - 1) std::this_thread::sleep_for(1ms);
    release = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(builds, 1);
    for (const auto& e : errors) EXPECT_EQ(e, "database is locked");
    // The next caller builds again, and a throwing build is an error value.
    auto thrown = flight.get("k", 2, []() -> Flight::Value { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message, "boom");
    EXPECT_EQ(**flight.get("k", 2, [] { return make("fine"); }), "fine");
    EXPECT_EQ(flight.builds(), 3u);
}

// Past the budget the least recently used values go; one still held by a
// caller lives on with it.
TEST(SingleFlight, KeptBytesStayWithinTheBudget) {
    Flight flight(250, length);
    auto build = [](char c) { return [c] { return make(std::string(100, c)); }; };
    auto a = *flight.get("a", 2, build('a'));
    (void)flight.get("b", 2, build('b'));
    (void)flight.get("a", 2, build('x'));  // a is now the most recent
    (void)flight.get("c", 2, build('c'));  // over the budget: b goes
    EXPECT_EQ(flight.keptBytes(), 200u);
    EXPECT_EQ(flight.builds(), 3u);
    EXPECT_EQ((*flight.get("a", 2, build('x')))->front(), 'a');
    EXPECT_EQ((*flight.get("b", 2, build('B')))->front(), 'B');  // rebuilt
    EXPECT_LE(flight.keptBytes(), 250u);
    EXPECT_EQ(a->size(), 100u);  // still whole for its holder
    // A value larger than the budget is still shared while it is the newest.
    auto big = *flight.get("big", 2, [] { return make(std::string(1000, 'g')); });
    EXPECT_EQ(*flight.get("big", 2, build('z')), big);
}

}  // namespace
