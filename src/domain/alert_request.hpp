#pragma once
// The body of POST /api/alerts, read and bounded before anything else
// looks at it: {"subscription":{"endpoint":…,"keys":{"p256dh":…,"auth":…}},
// "alert":{"address":…,"fuel":…,"below":…}}. Other members (a
// subscription's expirationTime, say) are ignored.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "domain/alert.hpp"

namespace vorlane {

constexpr std::size_t kMaxAlertBody = 4096;
constexpr double kMinBelow = 50;
constexpr double kMaxBelow = 400;

struct AlertRequest {
    std::string endpoint;  // not yet checked as a URL
    std::string p256dh;    // decoded: a 65-byte uncompressed point
    std::string auth;      // decoded: 16 bytes
    std::string address;
    Fuel fuel = Fuel::regular;
    double below = 0;
};

// A refusal's message is a short sentence fit for the client.
Result<AlertRequest> parseAlertRequest(std::string_view body);

}  // namespace vorlane
