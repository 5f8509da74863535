#pragma once
// Made-up histories of a regional average, for the seeder, the tests and
// the benchmarks: a weekly cycle (a jump on one day, a slow fall after it),
// sticky prices, a random walk, flat prices. Deterministic for a seed.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/local_time.hpp"
#include "domain/advice.hpp"

namespace vorlane {

enum class PricePathKind { cycle, sticky, walk, flat };

struct PricePathOptions {
    PricePathKind kind = PricePathKind::cycle;
    double base = 160.0;      // ¢/L
    int jumpWeekday = 2;      // cycle: 0 = Sunday ... 6 = Saturday
    int jumpHour = 10;        // cycle: local hour the hike starts
    double jumpCents = 11.0;  // cycle: size of the hike, undone by the fall over the week
    std::uint64_t seed = 1;
};

// A deterministic value in [-1, 1] for any integer (splitmix64 finaliser).
inline double pathNoise(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<double>(x >> 11) * 0x1.0p-52 - 1.0;
}

// The cycle's level above its weekly low at `t`: the hike spreads over
// three hours, then falls back evenly until the next one.
inline double cycleLevel(const PricePathOptions& o, std::int64_t t) {
    auto local = toLocal(t);
    if (!local) return 0;
    double h = ((local->weekday - o.jumpWeekday + 7) % 7) * 24.0 + local->hour + local->minute / 60.0 - o.jumpHour;
    if (h < 0) h += 168;
    constexpr double ramp = 3;
    return h < ramp ? o.jumpCents * h / ramp : o.jumpCents * (168 - h) / (168 - ramp);
}

// One point every `step` seconds from `start` up to `end`, oldest first.
inline std::vector<PricePoint> pricePath(const PricePathOptions& o, std::int64_t start, std::int64_t end,
                                         std::int64_t step = 300) {
    std::vector<PricePoint> out;
    double walk = 0, sticky = 0;
    std::uint64_t i = 0;
    for (std::int64_t t = start; t <= end; t += step, ++i) {
        const double n = pathNoise(o.seed * 0x100000001B3ull + i);
        double v = o.base;
        switch (o.kind) {
            case PricePathKind::cycle: v += cycleLevel(o, t) + 0.3 * n; break;
            case PricePathKind::sticky:
                // A move of 0.5 to 3 cents either way every three days or so.
                if (pathNoise(o.seed * 7919 + i) > 1 - 2.0 * step / (72 * 3600.0))
                    sticky += (n < 0 ? -1 : 1) * (0.5 + 2.5 * std::abs(pathNoise(o.seed * 104729 + i))) - 0.1 * sticky;
                v += sticky;
                break;
            case PricePathKind::walk:
                // About 2 cents of spread over three days, held near the base.
                walk += 0.12 * n - 0.0005 * walk;
                v += walk;
                break;
            case PricePathKind::flat: break;
        }
        out.push_back({t, std::round(v * 100) / 100});
    }
    return out;
}

}  // namespace vorlane
