#pragma once
#include <string_view>

// A feed price text as a number; 0 for none. Never fails, always finite.
double parsePrice(std::string_view text);
