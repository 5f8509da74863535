#pragma once
// The route table of the service, the one main serves and tests drive.
#include "app/services.hpp"
#include "http/router.hpp"

Router buildRoutes(Services& services);

// "/" sends the browser to the map; any other unknown path is 404.
Response handleRoot(const Request& req);
