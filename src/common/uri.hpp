#pragma once
#include <string>
#include <string_view>

namespace vorlane {

// encodeURIComponent: every byte but letters, digits and - _ . ! ~ * ' ( ),
// after invalid UTF-8 is replaced by U+FFFD.
std::string encodeUriComponent(std::string_view text);

}  // namespace vorlane
