/*
 * Turns UTC instants into the wall clock of one fixed zone and back, with offsets from the
 * system's time-zone database. Both directions share one zone pointer, looked up on first use and
 * then kept. toLocal builds on offsetSpanAt, while fromLocal asks the zone about a local time
 * directly. A missing zone or an exception from the look-up comes back as an Error.
 */
#include "common/local_time.hpp"

#include <date/tz.h>

#include <atomic>
#include <exception>
#include <mutex>

namespace vorlane {

namespace {

constexpr const char* kZone = "America/Toronto";

// The zone, kept once found; a failed look-up (no database, or no
// descriptor left to read it) is tried again at the next call.
const date::time_zone* zone() {
    static std::atomic<const date::time_zone*> found{nullptr};
    static std::mutex lookUp;
    // Pairs with the release store below: a thread that sees the pointer also sees the zone behind
    // it, without taking the lock.
    if (const date::time_zone* z = found.load(std::memory_order_acquire)) return z;
    std::lock_guard lock(lookUp);
    // Checked again under the lock, as another thread may have stored the zone while this one
    // waited.
    if (!found.load(std::memory_order_relaxed)) {
        try {
            found.store(date::locate_zone(kZone), std::memory_order_release);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return found.load(std::memory_order_relaxed);
}

Error noZone() { return Error{std::string("local time: no time zone ") + kZone + " in the system's database"}; }

}  // namespace

std::int64_t LocalDateTime::dayNumber() const {
    return date::sys_days(date::year(year) / date::month(unsigned(month)) / date::day(unsigned(day)))
        .time_since_epoch()
        .count();
}

Result<OffsetSpan> offsetSpanAt(std::int64_t unixSeconds) {
    const date::time_zone* z = zone();
    if (!z) return noZone();
    try {
        const date::sys_info info = z->get_info(date::sys_seconds(std::chrono::seconds(unixSeconds)));
        return OffsetSpan{info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(),
                          info.offset.count()};
    } catch (const std::exception& e) {
        return Error{std::string("local time: ") + e.what()};
    }
}

Result<LocalDateTime> toLocal(std::int64_t unixSeconds) {
    auto span = offsetSpanAt(unixSeconds);
    if (!span) return span.error();
    // The offset is added first and the sum split as if it were UTC. Instant 0 at offset -18000
    // gives -18000, which floors to day -1 and leaves 19:00 on 1969-12-31; truncating toward zero
    // would pick day 0.
    const std::int64_t local = unixSeconds + span->offsetSeconds;
    const date::sys_seconds t{std::chrono::seconds(local)};
    const date::sys_days days = date::floor<date::days>(t);
    const date::year_month_day ymd(days);
    const date::hh_mm_ss<std::chrono::seconds> hms(t - days);
    LocalDateTime out;
    out.year = int(ymd.year());
    out.month = int(unsigned(ymd.month()));
    out.day = int(unsigned(ymd.day()));
    out.hour = int(hms.hours().count());
    out.minute = int(hms.minutes().count());
    out.second = int(hms.seconds().count());
    out.weekday = int(date::weekday(days).c_encoding());
    out.offsetSeconds = span->offsetSeconds;
    return out;
}

Result<std::int64_t> fromLocal(int year, int month, int day, int hour, int minute, int second) {
    const date::time_zone* z = zone();
    if (!z) return noZone();
    try {
        // Normalised first, so that day 32 or hour 24 roll over as on a calendar.
        const date::local_seconds local = date::local_days(date::year(year) / date::month(unsigned(month)) / 1) +
                                          date::days(day - 1) + std::chrono::hours(hour) +
                                          std::chrono::minutes(minute) + std::chrono::seconds(second);
        // For 02:30 on the day of the spring change, first.offset is -18000, so the result is
        // 07:30 UTC, which the new offset shows as 03:30.
        const date::local_info info = z->get_info(local);
        // Repeated: the first offset; skipped: the one before the change,
        // which lands after it.
        return (local.time_since_epoch() - info.first.offset).count();
    } catch (const std::exception& e) {
        return Error{std::string("local time: ") + e.what()};
    }
}

}  // namespace vorlane
