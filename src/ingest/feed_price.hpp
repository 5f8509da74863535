#pragma once
#include <string_view>

namespace vorlane {

// A feed price text as a number; 0 for none. Never fails, always finite.
double parsePrice(std::string_view text);

}  // namespace vorlane
