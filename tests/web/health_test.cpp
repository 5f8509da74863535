/*
 * Checks the reply that handleHealth builds from a live generation, a poll summary, a limit of 900
 * seconds and a clock value. All four are passed in, so a table of cases around one fixed instant
 * can compare whole JSON bodies as strings, with no polling or waiting. Each case runs through the
 * same loop, which also checks the status code and the Cache-Control header.
 */
#include "web/health.hpp"

#include <gtest/gtest.h>

#include "common/timefmt.hpp"
#include "common/version.hpp"

using namespace vorlane;

using namespace std::chrono_literals;

namespace {

// The stamp is stored as given, so a case can pass one that is empty or cannot be read. The index
// in the address keeps the stations apart: "0 rue Principale", "1 rue Principale".
std::shared_ptr<const Generation> generation(const std::string& lastUpdated, int stations) {
    auto r = std::make_shared<StationsResponse>();
    r->LastUpdated = lastUpdated;
    for (int i = 0; i < stations; ++i) {
        Station s;
        s.Address = std::to_string(i) + " rue Principale";
        s.Region = "Laval";
        s.Regular = 159.9;
        r->Stations.push_back(s);
    }
    return makeGeneration(r);
}

}  // namespace

TEST(Health, StatusStaleAndAgeFromMemory) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1775326500));  // 2026-04-04T18:15:00Z
    const auto at = [&](std::chrono::seconds ago) { return now - ago; };
    struct Case {
        const char* what;
        // Null means no feed has been read yet: both such cases expect 503 and "starting". With a
        // generation the status stays 200, even after a failed poll or a failed recording.
        std::shared_ptr<const Generation> live;
        // The second time does not appear in the expected bodies. It is 900 s old in the case that
        // sits exactly on the limit and is not stale, and 901 s in the stale one, whose feed time
        // even lies in the future (an age of -13500).
        PollView poll;
        unsigned status;
        const char* body;
    } cases[] = {
        {"never polled",
         nullptr,
         {},
         503,
         R"({"status":"starting","version":"@V@","generatedAt":null,"stations":0,"lastPollAt":null,"lastPollOk":false,"lastError":null,"lastRecordOk":null,"lastRecordError":null,"feedAgeSeconds":null,"stale":false})"},
        {"first poll failed",
         nullptr,
         {at(10s), std::nullopt, false, "fetch error: boom", std::nullopt, std::nullopt},
         503,
         R"({"status":"starting","version":"@V@","generatedAt":null,"stations":0,"lastPollAt":"2026-04-04T18:14:50Z","lastPollOk":false,"lastError":"fetch error: boom","lastRecordOk":null,"lastRecordError":null,"feedAgeSeconds":null,"stale":false})"},
        {"fresh",
         generation("2026-04-04T18:10:00Z", 3),
         {at(20s), at(20s), true, std::nullopt, true, std::nullopt},
         200,
         R"({"status":"ok","version":"@V@","generatedAt":"2026-04-04T18:10:00Z","stations":3,"lastPollAt":"2026-04-04T18:14:40Z","lastPollOk":true,"lastError":null,"lastRecordOk":true,"lastRecordError":null,"feedAgeSeconds":300,"stale":false})"},
        {"three intervals exactly",
         generation("2026-04-04T18:00:00Z", 1),
         {at(900s), at(900s), true, std::nullopt, std::nullopt, std::nullopt},
         200,
         R"({"status":"ok","version":"@V@","generatedAt":"2026-04-04T18:00:00Z","stations":1,"lastPollAt":"2026-04-04T18:00:00Z","lastPollOk":true,"lastError":null,"lastRecordOk":null,"lastRecordError":null,"feedAgeSeconds":900,"stale":false})"},
        // Still served, so still 200: the publisher is down, not this instance.
        {"stale after failures",
         generation("2026-04-04T18:00:00-04:00", 2),
         {at(5s), at(901s), false, "fetch error: 502", std::nullopt, std::nullopt},
         200,
         R"({"status":"ok","version":"@V@","generatedAt":"2026-04-04T18:00:00-04:00","stations":2,"lastPollAt":"2026-04-04T18:14:55Z","lastPollOk":false,"lastError":"fetch error: 502","lastRecordOk":null,"lastRecordError":null,"feedAgeSeconds":-13500,"stale":true})"},
        {"unreadable feed time",
         generation("yesterday", 1),
         {at(1s), at(1s), true, std::nullopt, std::nullopt, std::nullopt},
         200,
         R"({"status":"ok","version":"@V@","generatedAt":"yesterday","stations":1,"lastPollAt":"2026-04-04T18:14:59Z","lastPollOk":true,"lastError":null,"lastRecordOk":null,"lastRecordError":null,"feedAgeSeconds":null,"stale":false})"},
        {"no feed time",
         generation("", 1),
         {at(1s), at(1s), true, std::nullopt, std::nullopt, std::nullopt},
         200,
         R"({"status":"ok","version":"@V@","generatedAt":null,"stations":1,"lastPollAt":"2026-04-04T18:14:59Z","lastPollOk":true,"lastError":null,"lastRecordOk":null,"lastRecordError":null,"feedAgeSeconds":null,"stale":false})"},
        // The feed is read and served, but nothing of it is kept.
        {"recording fails",
         generation("2026-04-04T18:10:00Z", 2),
         {at(20s), at(20s), true, std::nullopt, false, "db recording failed: 2 station rows not stored: readonly"},
         200,
         R"({"status":"degraded","version":"@V@","generatedAt":"2026-04-04T18:10:00Z","stations":2,"lastPollAt":"2026-04-04T18:14:40Z","lastPollOk":true,"lastError":null,"lastRecordOk":false,"lastRecordError":"db recording failed: 2 station rows not stored: readonly","feedAgeSeconds":300,"stale":false})"},
    };
    for (const auto& c : cases) {
        Response r = handleHealth({c.live, c.poll, 900s, now});
        EXPECT_EQ(r.status, c.status) << c.what;
        std::string body = c.body;
        // The marker keeps the table free of the real version. It must be in every body, because
        // replace throws when find returns npos.
        body.replace(body.find("@V@"), 3, vorlaneVersion());
        // The newline that ends the reply is added here and not in the table.
        EXPECT_EQ(r.bodyView(), body + "\n") << c.what;
        // A missing header reads as an empty string and fails the comparison.
        EXPECT_EQ(r.header("Cache-Control").value_or(""), "no-store") << c.what;
    }
}
