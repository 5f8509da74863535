#pragma once
namespace vorlane {

// Moves the calling process into a network namespace of its own that holds
// nothing but loopback, so servers that bind every interface (the service
// does) are reachable from this machine only. Call it before any thread
// starts; children started afterwards inherit it. False where the system
// does not allow it (not root, no namespaces): nothing changes then.
bool enterPrivateNetwork();

}  // namespace vorlane
