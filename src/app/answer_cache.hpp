#pragma once
// The one cache of answers: keyed by route and normalised parameters, kept
// for one publication, each answer until its own deadline (the moment a
// window or an elapsed time it shows moves on), one build per distinct
// answer for everyone who asks meanwhile, and one byte budget for all.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/single_flight.hpp"
#include "http/message.hpp"

namespace vorlane {

// About three of the longest answers (a year of aggregates is 22 to 26 MB
// of JSON) beside the pages and a few hundred stations: what the caches it
// replaced held for series alone, so a burst of distinct long windows peaks
// no higher than before.
inline constexpr std::size_t kKeptAnswerBytes = std::size_t(96) << 20;

class AnswerCache {
public:
    using Clock = std::chrono::system_clock;
    explicit AnswerCache(std::size_t budgetBytes = kKeptAnswerBytes);

    // The kept answer for the key under this publication, still held at
    // `now`; never builds, never waits.
    std::optional<Response> peek(const std::string& key, std::uint64_t publication, Clock::time_point now);
    // The kept answer, or the one `build` makes, once for everyone asking
    // meanwhile. Only a 200 with its bytes, still held at `now`, is kept; any
    // other answer (one written while sent among them) goes to its own caller only.
    Response get(const std::string& key, std::uint64_t publication, Clock::time_point now,
                 const std::function<Response()>& build);

    // A newer publication is out: answers kept for older ones go.
    void dropOlderThan(std::uint64_t publication) { flights_.dropOlderThan(publication); }

    std::size_t keptBytes() const { return flights_.keptBytes(); }
    std::uint64_t builds() const { return flights_.builds(); }

private:
    struct Kept {
        Response response;
        Clock::time_point builtAt;
        // A window moving with the clock was read at builtAt's second: a
        // request of an earlier second (the clock went back) may need rows
        // before it. An answer that does not move with the clock holds at any time.
        bool heldAt(Clock::time_point now) const {
            if (response.heldUntil == Clock::time_point::max()) return true;
            using std::chrono::floor;
            using std::chrono::seconds;
            return now < response.heldUntil && floor<seconds>(now) >= floor<seconds>(builtAt);
        }
    };
    static std::size_t bytes(const Kept& k);
    SingleFlight<Kept> flights_;
};

}  // namespace vorlane
