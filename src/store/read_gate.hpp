#pragma once
// At most a few long reads at once. A read of years of aggregates holds its
// rows and its answer while it runs (about 50 MB for a year), so clients
// asking for many distinct long windows at once wait here instead of
// making memory grow with their number.
#include <cstddef>
#include <semaphore>

namespace vorlane {

inline constexpr std::ptrdiff_t kLongReadsAtOnce = 2;

class ReadGate {
public:
    // Runs `read` once fewer than kLongReadsAtOnce others are running.
    template <class Read>
    auto run(Read&& read) -> decltype(read()) {
        slots_.acquire();
        struct Release {
            std::counting_semaphore<kLongReadsAtOnce>& slots;
            ~Release() { slots.release(); }
        } release{slots_};
        return read();
    }

private:
    std::counting_semaphore<kLongReadsAtOnce> slots_{kLongReadsAtOnce};
};

}  // namespace vorlane
