#pragma once
// The template set, parsed once at start and only read afterwards.
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/message.hpp"

struct Templates;  // opaque parsed set

Result<std::shared_ptr<const Templates>> loadTemplates();

// "HX-Request" (any case) whose first value is exactly "true".
bool isHTMX(const Request& req);

// "—" for prices ≤ 0, else "%.1f" (the row formatter adds "¢").
std::string fmtPrice(double price);
std::string fmtPriceCents(double price);
