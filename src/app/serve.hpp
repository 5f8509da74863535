#pragma once
// Serving the route table on the port until serving fails; what main does
// once the services exist (and the soak runner, which starts the same way).
#include <string>

#include "app/services.hpp"

namespace vorlane {

// Logs "Listening on ...", raises the open-file limit, serves; never
// returns: a failure to listen or serve is fatal.
[[noreturn]] void serveForever(Services& services, const std::string& port);

}  // namespace vorlane
