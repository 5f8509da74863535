#pragma once
// Small decisions every page handler makes the same way.
#include <string>

#include "http/message.hpp"

namespace vorlane {

// "HX-Request" (any case) whose first value is exactly "true".
bool isHTMX(const Request& req);

// "—" for prices ≤ 0, else "%.1f" (the row formatter adds "¢").
std::string fmtPrice(double price);
std::string fmtPriceCents(double price);

}  // namespace vorlane
