#pragma once
// At most so many alert creations an hour per client address, counted in
// memory only (the address is never stored). Fixed windows of an hour per
// address; a full table refuses instead of forgetting, so a flood of
// addresses cannot reset anyone's count.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace vorlane {

class CreationLimit {
public:
    using Clock = std::chrono::steady_clock;
    explicit CreationLimit(unsigned perHour = 30, std::size_t maxClients = 100000)
        : perHour_(perHour), maxClients_(maxClients) {}

    // Counts one creation and gives nothing, or counts none and says how
    // long to wait.
    std::optional<std::chrono::seconds> take(const std::string& client, Clock::time_point now);
    // Un-counts a creation taken that was refused later.
    void giveBack(const std::string& client);

private:
    struct Window {
        Clock::time_point start;
        unsigned count = 0;
    };
    void dropExpired(Clock::time_point now);
    unsigned perHour_;
    std::size_t maxClients_;
    std::mutex mu_;
    std::unordered_map<std::string, Window> windows_;
};

}  // namespace vorlane
