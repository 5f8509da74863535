#pragma once
// RFC 3339 reading and the few time texts the service writes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

struct Instant {
    std::int64_t unixSeconds = 0;  // UTC seconds since 1970-01-01
    std::int32_t nanos = 0;        // fraction of the second
};

// Date, 'T', time to the second, optional fraction, then 'Z' or ±hh:mm.
std::optional<Instant> parseRfc3339(std::string_view text);

// cur − old in nanoseconds, held at the limits of 64 bits.
std::int64_t nanosBetween(const Instant& old, const Instant& cur);

// "2026-04-04T18:18:29Z": UTC to the whole second.
std::string formatUtc(std::chrono::system_clock::time_point t);
std::string formatUtcSeconds(std::int64_t unixSeconds);
// The service's clock: the system's, moved by advanceClockForTests.
std::chrono::system_clock::time_point serviceNow();
std::string nowUtc();
// The current UTC time minus the span, never before year 0 nor wrapping.
std::string nowUtcMinus(std::chrono::seconds span);
// The same from a given instant.
std::string utcMinus(std::chrono::system_clock::time_point at, std::chrono::seconds span);
// Moves the clock behind nowUtc and nowUtcMinus ahead, so that a soak run
// can pass days of 48-hour windows in minutes. The service never calls it.
void advanceClockForTests(std::chrono::seconds by);

// Display forms in Québec's local time, in French (UTC, marked so, when
// the zone database cannot be read).
// Long: "20 décembre 2026, 20 h 50"; short: "1er déc. 2026, 08 h 05".
std::string formatDisplayLong(const Instant& t);
std::string formatDisplayShort(const Instant& t);
// The local calendar day: "2025-01-15".
std::string formatDisplayDay(const Instant& t);
// A calendar day "2026-12-01" shown as "1er déc. 2026"; any other text as it is.
std::string formatDisplayDate(std::string_view day);
// The first second of a local day ("2025-01-15"), or none for another text.
std::optional<std::chrono::system_clock::time_point> displayDayStart(std::string_view day);
// The local day of the current time minus the span.
std::string displayDayNowMinus(std::chrono::seconds span);

// Until when a window of `span` back from the current time (none: all
// history) still holds its row stamped `oldest`, its start moving with the
// clock: the instant that row leaves (max when there is no row or no span;
// min, never, for a stamp not in the canonical form, which does not
// compare as its time does).
std::chrono::system_clock::time_point heldWhileIn(std::string_view oldest, std::optional<std::chrono::seconds> span);

}  // namespace vorlane
