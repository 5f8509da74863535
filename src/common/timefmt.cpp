/*
 * Converts between seconds since 1970, RFC 3339 text and French display text. daysFromCivil and
 * civilFromSeconds do the calendar arithmetic in opposite directions; display functions reach it
 * through wallClock, which prefers local time, while the UTC functions use it directly. The
 * current time comes from serviceNow, the system clock plus one shared atomic offset. utcMinus
 * writes the start of a time window as text, and heldWhileIn works out when a row leaves such a
 * window, so the two depend on the same text form.
 */
#include "common/timefmt.hpp"

#include "common/local_time.hpp"

#include <atomic>
#include <cstdio>
#include <limits>

namespace vorlane {

namespace {

// How far the service's clock is ahead of the system's (soak runs only).
std::atomic<std::int64_t> clockAheadSeconds{0};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, which puts the leap day last; January and February belong to the
    // year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years: -1 gives era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0. For 2024-03-01 the era is 5, yoe 24, doy 0 and doe 8766, so the
    // result is 730485 + 8766 - 719468 = 19783.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

Civil civilFromSeconds(std::int64_t secs) {
    // Rounds down, so that `rem` is never negative: -1 second gives day -1 and 86399 seconds,
    // which is 1969-12-31 23:59:59.
    std::int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    std::int64_t rem = secs - days * 86400;
    std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era only: doe 146096 gives 399, where without it the result would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March-based year: January and February move on to the next calendar year.
    return Civil{y + (m <= 2),
                 m,
                 d,
                 static_cast<unsigned>(rem / 3600),
                 static_cast<unsigned>(rem % 3600 / 60),
                 static_cast<unsigned>(rem % 60)};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table; callers test the month first.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Too short a text gives false instead of a read past its end, and `out` is written only on
// success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size()) return false;
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    out = v;
    return true;
}

const char* const kMonthLong[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                  "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
const char* const kMonthShort[] = {"janv.",  "févr.", "mars",  "avr.", "mai",  "juin",
                                   "juill.", "août",  "sept.", "oct.", "nov.", "déc."};

// Québec's wall clock; UTC, said so, when the zone database cannot be read
// (the service logs that at start), so that the time shown is never wrong.
struct Wall {
    Civil c;
    bool utc;
};

// The flag travels with the time so that formatDisplay can add " UTC" when local time is not to be
// had.
Wall wallClock(const Instant& t) {
    auto local = toLocal(t.unixSeconds);
    if (!local) return Wall{civilFromSeconds(t.unixSeconds), true};
    return Wall{Civil{local->year, unsigned(local->month), unsigned(local->day), unsigned(local->hour),
                      unsigned(local->minute), unsigned(local->second)},
                false};
}

// "20 décembre 2026", "1er déc. 2026".
std::string dateText(std::int64_t year, unsigned month, unsigned day, const char* const* months) {
    char buf[48];
    // `month` must be 1 to 12. The length returned is trusted as the size of the text, so the
    // buffer must hold the longest result; accented letters take more than one byte.
    int n = std::snprintf(buf, sizeof buf, "%u%s %s %lld", day, day == 1 ? "er" : "", months[month - 1],
                          static_cast<long long>(year));
    return std::string(buf, static_cast<std::size_t>(n));
}

// "20 décembre 2026, 20 h 50", "1er déc. 2026, 08 h 05".
std::string formatDisplay(const Instant& t, const char* const* months) {
    const Wall w = wallClock(t);
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, ", %02u h %02u%s", w.c.hour, w.c.minute, w.utc ? " UTC" : "");
    return dateText(w.c.year, w.c.month, w.c.day, months) + std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Stricter than the standard in places: "T" and "Z" must be capitals and second 60 is refused. A
// comma is accepted before the fraction.
std::optional<Instant> parseRfc3339(std::string_view s) {
    unsigned year, month, day, hour, minute, second;
    // 20 is the length of the shortest form, "2026-12-20T20:50:00Z"; testing it before s[4] keeps
    // the fixed positions below in range.
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) ||
        s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::size_t pos = 19;
    std::int32_t nanos = 0;
    if (s[pos] == '.' || s[pos] == ',') {
        std::size_t start = ++pos;
        std::int64_t scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // ".25" adds 200000000 and 50000000. After nine digits `scale` is 0, so further digits
            // are read but add nothing.
            nanos += static_cast<std::int32_t>((s[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[pos] == 'Z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        unsigned oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // The offset is local time minus UTC, hence the subtraction at the end: 10:00:00-05:00 has
        // offset -18000 and becomes 15:00:00 UTC.
        offset = static_cast<std::int64_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    std::int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The fraction counts forward from the whole second, before 1970 too.
    return Instant{secs - offset, nanos};
}

std::int64_t nanosBetween(const Instant& old, const Instant& cur) {
    // 64 bits of nanoseconds span only about 292 years either way, so the product is made in 128
    // bits and then clamped. The result is negative when `cur` is the earlier one.
    __int128 d = static_cast<__int128>(cur.unixSeconds - old.unixSeconds) * 1000000000 + (cur.nanos - old.nanos);
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    if (d > hi) return hi;
    if (d < lo) return lo;
    return static_cast<std::int64_t>(d);
}

std::string formatUtc(std::chrono::system_clock::time_point t) {
    // Rounds down rather than towards zero, so a fraction of a second before 1970 falls in
    // 23:59:59 of the day before.
    return formatUtcSeconds(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string formatUtcSeconds(std::int64_t secs) {
    Civil c = civilFromSeconds(secs);
    char buf[48];
    // Fixed widths make these texts sort in time order for years 0000 to 9999; heldWhileIn builds
    // on that.
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(c.year), c.month,
                          c.day, c.hour, c.minute, c.second);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::chrono::system_clock::time_point serviceNow() {
    // Relaxed order is enough: the offset is a lone number and no other data is published through
    // it.
    return std::chrono::system_clock::now() + std::chrono::seconds(clockAheadSeconds.load(std::memory_order_relaxed));
}

std::string nowUtc() { return formatUtc(serviceNow()); }

// Calls add up: each moves the clock further from where the last one left it.
void advanceClockForTests(std::chrono::seconds by) { clockAheadSeconds.fetch_add(by.count()); }

std::string nowUtcMinus(std::chrono::seconds span) { return utcMinus(serviceNow(), span); }

std::string utcMinus(std::chrono::system_clock::time_point at, std::chrono::seconds span) {
    using namespace std::chrono;
    std::int64_t now = floor<seconds>(at.time_since_epoch()).count();
    // Year 0000-01-01 is the earliest text RFC 3339 can hold; a longer span
    // clamps there, so the window simply covers all of history.
    constexpr std::int64_t kYearZero = -62167219200;
    std::int64_t back = span.count();
    // The span is compared with the room left instead of being subtracted first, so a huge one
    // cannot overflow. A negative span clamps to year 0000 as well.
    std::int64_t cut = (back < 0 || back > now - kYearZero) ? kYearZero : now - back;
    return formatUtcSeconds(cut);
}

std::string formatDisplayLong(const Instant& t) { return formatDisplay(t, kMonthLong); }
std::string formatDisplayShort(const Instant& t) { return formatDisplay(t, kMonthShort); }

std::string formatDisplayDay(const Instant& t) {
    const Civil c = wallClock(t).c;
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string formatDisplayDate(std::string_view day) {
    unsigned y, m, d;
    // The length comes first, so the indexing stays in range, and the month comes before
    // daysInMonth, which indexes by it. Text that is no valid day is returned as it came.
    if (day.size() != 10 || !digits(day, 0, 4, y) || day[4] != '-' || !digits(day, 5, 2, m) || day[7] != '-' ||
        !digits(day, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return std::string(day);
    return dateText(y, m, d, kMonthShort);
}

std::optional<std::chrono::system_clock::time_point> displayDayStart(std::string_view day) {
    auto t = parseRfc3339(std::string(day) + "T00:00:00Z");
    if (!t || day.size() != 10) return std::nullopt;
    // The parse above has proved these positions to be digits, so stoi cannot throw.
    const int y = std::stoi(std::string(day.substr(0, 4))), m = std::stoi(std::string(day.substr(5, 2))),
              d = std::stoi(std::string(day.substr(8, 2)));
    // Without the zone database the days are UTC's, as formatDisplayDay's are.
    auto local = fromLocal(y, m, d, 0);
    return std::chrono::system_clock::time_point(std::chrono::seconds(local ? *local : t->unixSeconds));
}

std::string displayDayNowMinus(std::chrono::seconds span) {
    // Going through nowUtcMinus brings its clamp along, so an enormous span gives an early day and
    // no overflow.
    auto t = parseRfc3339(nowUtcMinus(span));
    return t ? formatDisplayDay(*t) : std::string("0000-01-01");
}

// Gives the moment from which the row `oldest` is no longer inside a window of length `span`.
// max() means it never leaves, as with no span or no row; min() means no moment can be given, so
// nothing may be held.
std::chrono::system_clock::time_point heldWhileIn(std::string_view oldest, std::optional<std::chrono::seconds> span) {
    using TimePoint = std::chrono::system_clock::time_point;
    if (!span || oldest.empty()) return TimePoint::max();
    auto t = parseRfc3339(oldest);
    if (!t) return TimePoint::min();
    // Rows are compared to the window's start ("...:SSZ") as texts: the
    // canonical form is in while that start, to the second, is not past it;
    // with a fraction ("...:SS.fZ", which sorts before "...:SSZ") one
    // second less; any other form does not compare as its time does.
    const std::string whole = formatUtcSeconds(t->unixSeconds);
    // With a span of 60 s, a row at second 10 is in while the window's start reads 10 or less, so
    // until 10 + 60 + 1 = 71. A row at 10.5 sorts before "10Z", so it is out once the start reads
    // 10, at 70.
    std::int64_t extra = 0;
    if (oldest == whole)
        extra = 1;
    else if (!(oldest.size() > whole.size() &&
               oldest.substr(0, whole.size() - 1) == whole.substr(0, whole.size() - 1) &&
               oldest[whole.size() - 1] == '.' && oldest.back() == 'Z'))
        return TimePoint::min();
    using namespace std::chrono;
    constexpr std::int64_t kMaxSeconds = duration_cast<seconds>(TimePoint::max().time_since_epoch()).count();
    // Tested by subtraction, before the sum is made: converting a larger number of seconds to the
    // clock's finer unit would overflow. The extra 1 leaves room for `extra`.
    if (span->count() >= kMaxSeconds - t->unixSeconds - 1) return TimePoint::max();
    const std::int64_t until = t->unixSeconds + span->count() + extra;
    return TimePoint(seconds(until));
}

}  // namespace vorlane
