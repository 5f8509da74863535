// parseAlertRequest on any bytes: never crashes, and whatever it accepts
// holds within the bounds the routes rely on.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "domain/alert_request.hpp"

using namespace vorlane;

// Hands the raw bytes to parseAlertRequest and aborts, which the fuzzer records as a crash, when a
// refusal carries no message or an accepted request breaks a bound. A refusal with a message is a
// normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto r = parseAlertRequest(body);
    if (!r) {
        if (r.error().message.empty()) {
            std::fprintf(stderr, "refusal without a message\n");
            std::abort();
        }
        return 0;
    }
    const AlertRequest& a = r.value();
    // The key is checked as 65 raw bytes, the uncompressed form of a P-256 point: 0x04 and two
    // 32-byte coordinates.
    const bool sound = body.size() <= kMaxAlertBody && !a.endpoint.empty() && a.p256dh.size() == 65 &&
                       a.p256dh[0] == '\x04' && a.auth.size() == 16 && !a.address.empty() && a.address.size() <= 512 &&
                       std::isfinite(a.below) && a.below >= kMinBelow && a.below <= kMaxBelow;
    if (!sound) {
        std::fprintf(stderr, "accepted a request outside its bounds\n");
        std::abort();
    }
    return 0;
}
