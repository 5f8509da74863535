#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/text.hpp"

// A query key or value decoded (%XX, '+' as space); nothing when an escape is malformed.
std::optional<std::string> decodeQueryComponent(std::string_view raw);
