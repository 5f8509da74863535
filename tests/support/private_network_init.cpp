// Everything this program starts (feed servers, the service) listens in a
// network namespace with loopback alone, where the system allows it.
#include "support/private_network.hpp"

namespace vorlane {

namespace {
// Runs before main, while the process has one thread.
const bool kPrivate = enterPrivateNetwork();
}  // namespace

}  // namespace vorlane
