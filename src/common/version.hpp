#pragma once
// The service's version, CMake's project version, written into the build.
#include <string_view>

namespace vorlane {

std::string_view vorlaneVersion();

}  // namespace vorlane
