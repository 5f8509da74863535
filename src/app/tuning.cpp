#include "app/tuning.hpp"

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vorlane {

namespace {

constexpr int kMmapThreshold = 4 << 20;
constexpr int kArenas = 4;
constexpr std::chrono::seconds kTrimEvery{5};
constexpr int kSendBuffer = 1 << 20;
constexpr std::size_t kFileBodyMin = 64 << 10;
constexpr std::size_t kFileBodyBudget = 32 << 20;

}  // namespace

void tuneProcess() {
    // mallopt returns 0 for a value it refuses; the defaults then stay,
    // which costs memory, not correctness.
    (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    (void)mallopt(M_ARENA_MAX, kArenas);
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(kTrimEvery);
            (void)malloc_trim(0);  // 1 when memory went back, 0 when none could
        }
    }).detach();
}

ServerOptions tunedServerOptions(ServerOptions base) {
    base.sendBufferBytes = kSendBuffer;
    // A very large answer (years of history) was built from many small
    // blocks; hand the freed memory back now, not at the next periodic trim.
    base.afterLargeAnswer = [] { (void)malloc_trim(0); };
    const char* tmp = std::getenv("TMPDIR");
    base.bodyFiles = std::make_shared<BodyFiles>(kFileBodyMin, kFileBodyBudget, tmp && *tmp ? tmp : "/tmp");
    return base;
}

}  // namespace vorlane
