/*
 * Builds the route table, binds the port and gives the calling thread to the server. The router is
 * a local that outlives the server built on it, and both the listen failure and the end of run go
 * to fatal.
 */
#include "app/serve.hpp"

#include "app/routes.hpp"
#include "app/tuning.hpp"
#include "common/log.hpp"
#include "common/version.hpp"
#include "http/server.hpp"

namespace vorlane {

void serveForever(Services& services, const std::string& port) {
    const Router router = buildRoutes(services);
    logLine("Listening on http://localhost:" + port + " (vorlane " + std::string(vorlaneVersion()) + ")");
    // Without it, fewer idle clients fit; the service still serves.
    if (Status raised = raiseOpenFileLimit(); !raised) logLine("open-file limit: " + raised.error().message);
    HttpServer server(router, serviceServerOptions(services, tunedServerOptions()));
    if (auto st = server.listen(port); !st) fatal(st.error().message);
    Status served = server.run();
    fatal(served ? "http: server stopped" : served.error().message);
}

}  // namespace vorlane
