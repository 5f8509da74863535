// The one answer cache: kept per publication and until each answer's own
// deadline, one build per distinct answer, one byte budget.
#include "app/answer_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/reply.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const Clock::time_point t0 = Clock::time_point(std::chrono::seconds(1'800'000'000));

Response answer(std::string text, Clock::time_point heldUntil = Clock::time_point::max(), unsigned status = 200) {
    Response r = htmlReply(std::move(text));
    r.status = status;
    r.heldUntil = heldUntil;
    return r;
}

TEST(AnswerCache, KeptUntilANewerPublication) {
    AnswerCache cache;
    int built = 0;
    auto build = [&] { return answer("v" + std::to_string(++built)); };
    EXPECT_FALSE(cache.peek("/x\nk", 1, t0));
    const Response a = cache.get("/x\nk", 1, t0, build);
    EXPECT_EQ(cache.get("/x\nk", 1, t0 + 1h, build).body, a.body);
    ASSERT_TRUE(cache.peek("/x\nk", 1, t0));
    EXPECT_EQ(cache.peek("/x\nk", 1, t0)->body, a.body);
    // Another key is another answer.
    EXPECT_EQ(cache.get("/x\nother", 1, t0, build).bodyView(), "v2");

    // Publication 2: the kept answer no longer counts.
    EXPECT_FALSE(cache.peek("/x\nk", 2, t0));
    const Response b = cache.get("/x\nk", 2, t0, build);
    EXPECT_EQ(b.bodyView(), "v3");
    EXPECT_EQ(cache.get("/x\nk", 2, t0, build).body, b.body);
    EXPECT_EQ(built, 3);

    // Answers of older publications are let go of when a newer one is out.
    EXPECT_GT(cache.keptBytes(), 0u);
    cache.dropOlderThan(3);
    EXPECT_EQ(cache.keptBytes(), 0u);
}

TEST(AnswerCache, KeptUntilItsOwnDeadline) {
    AnswerCache cache;
    int built = 0;
    auto build = [&] { return answer("v" + std::to_string(++built), t0 + 10s); };
    const Response a = cache.get("k", 1, t0, build);
    EXPECT_EQ(cache.get("k", 1, t0 + 9s, build).body, a.body);
    EXPECT_FALSE(cache.peek("k", 1, t0 + 10s));
    EXPECT_EQ(cache.get("k", 1, t0 + 10s, build).bodyView(), "v2");
    // A clock that went back is no reason to trust a window read later;
    // within the second it was read at, it is the same window.
    EXPECT_FALSE(cache.peek("k", 1, t0 + 9s));
    (void)cache.get("k", 1, t0 + 5s, build);
    EXPECT_TRUE(cache.peek("k", 1, t0 + 5s + 900ms));
    EXPECT_FALSE(cache.peek("k", 1, t0 + 4s));
    // An answer already past its deadline, or not a 200, goes to its caller only.
    auto once = [&](Response r) { return [r] { return r; }; };
    EXPECT_EQ(cache.get("late", 1, t0, once(answer("late", t0))).bodyView(), "late");
    EXPECT_FALSE(cache.peek("late", 1, t0 - 1s));
    EXPECT_EQ(cache.get("gone", 1, t0, once(answer("404", Clock::time_point::max(), 404))).status, 404u);
    EXPECT_FALSE(cache.peek("gone", 1, t0));
}

TEST(AnswerCache, OneBudgetForEveryAnswer) {
    AnswerCache cache(6000);
    const std::string big(2000, 'x');
    for (const char* key : {"a", "b", "c", "d"}) (void)cache.get(key, 1, t0, [&] { return answer(big); });
    EXPECT_LE(cache.keptBytes(), 6000u);
    // The least recently used went first.
    EXPECT_FALSE(cache.peek("a", 1, t0));
    EXPECT_TRUE(cache.peek("d", 1, t0));
}

TEST(AnswerCache, OneBuildPerDistinctAnswerUnderConcurrency) {
    AnswerCache cache;
    std::atomic<int> built{0};
    std::atomic<bool> release{false};
    std::vector<Response> got(48);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < got.size(); ++i)
        callers.emplace_back([&, i] {
            const std::string key = i % 2 ? "odd" : "even";
            got[i] = cache.get(key, 1, t0, [&] {
                ++built;
                while (!release) std::this_thread::sleep_for(1ms);  // the others arrive meanwhile
                return answer(key);
            });
        });
    while (built < 2) std::this_thread::yield();
    release = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(built.load(), 2);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].body, got[i % 2].body);
}

}  // namespace
