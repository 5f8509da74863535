#pragma once
// Québec's wall clock (America/Toronto rules, from the system's time-zone
// database): a UTC instant to the local date and time, and back.
#include <cstdint>

#include "common/result.hpp"

namespace vorlane {

struct LocalDateTime {
    int year = 1970, month = 1, day = 1;  // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0;
    int weekday = 4;                 // 0 = Sunday ... 6 = Saturday
    std::int64_t offsetSeconds = 0;  // local minus UTC (-18000 in winter)
    // Whole days since 1970-01-01 of the local date (a day number to compare dates).
    std::int64_t dayNumber() const;
};

// The local clock at a UTC instant ("local time: ..." when the zone
// database cannot be read).
Result<LocalDateTime> toLocal(std::int64_t unixSeconds);

// The UTC instant of a local date and time. A time the clocks skip in
// spring is read as if the change had not happened yet (02:30 → 03:30 EDT);
// a time they repeat in autumn is the first of the two.
Result<std::int64_t> fromLocal(int year, int month, int day, int hour, int minute = 0, int second = 0);

// The stretch of UTC time around an instant over which the offset stays
// the same, so that a caller walking through a series converts only at
// the changes.
struct OffsetSpan {
    std::int64_t begin = 0, end = 0;  // UTC seconds, [begin, end)
    std::int64_t offsetSeconds = 0;
};
Result<OffsetSpan> offsetSpanAt(std::int64_t unixSeconds);

}  // namespace vorlane
