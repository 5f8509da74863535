#pragma once
// The route table of the service, the one main serves and tests drive.
#include "app/services.hpp"
#include "http/router.hpp"
#include "http/server_options.hpp"

namespace vorlane {

Router buildRoutes(Services& services);

// The server set up for the service: the headers every answer carries and
// the connection count /metrics reads, over the given options.
ServerOptions serviceServerOptions(Services& services, ServerOptions base = {});

// "/" sends the browser to the map; any other unknown path is 404.
Response handleRoot(const Request& req);

}  // namespace vorlane
