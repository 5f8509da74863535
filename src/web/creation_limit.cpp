/*
 * Counts creations per client in a table of one-hour windows behind one mutex. A caller takes
 * before creating and gives back if the creation then fails; expired windows are swept only when a
 * new client meets a full table.
 */
#include "web/creation_limit.hpp"

namespace vorlane {

namespace {
constexpr std::chrono::hours kWindow{1};

std::chrono::seconds until(CreationLimit::Clock::time_point end, CreationLimit::Clock::time_point now) {
    // Rounded up so that a client waiting this long does not return early: 59.2 s left reads as
    // 60.
    auto left = std::chrono::ceil<std::chrono::seconds>(end - now);
    return left.count() < 1 ? std::chrono::seconds(1) : left;
}
}  // namespace

void CreationLimit::dropExpired(Clock::time_point now) {
    for (auto it = windows_.begin(); it != windows_.end();)
        it = now - it->second.start >= kWindow ? windows_.erase(it) : std::next(it);
}

std::optional<std::chrono::seconds> CreationLimit::take(const std::string& client, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(client);
    if (it == windows_.end()) {
        if (windows_.size() >= maxClients_) dropExpired(now);
        if (windows_.size() >= maxClients_) {
            // The oldest window ends first.
            Clock::time_point first = now;
            for (const auto& [k, w] : windows_) first = std::min(first, w.start);
            return until(first + kWindow, now);
        }
        windows_.emplace(client, Window{now, 1});
        return std::nullopt;
    }
    Window& w = it->second;
    // A known client's expired window restarts here in place, without waiting for a sweep.
    if (now - w.start >= kWindow) w = Window{now, 0};
    if (w.count >= perHour_) return until(w.start + kWindow, now);
    ++w.count;
    return std::nullopt;
}

void CreationLimit::giveBack(const std::string& client) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(client);
    // The window may have been swept since the creation was taken; the count check keeps the
    // unsigned value from wrapping below 0.
    if (it != windows_.end() && it->second.count > 0) --it->second.count;
}

}  // namespace vorlane
