#pragma once
namespace vorlane {

// A loopback port that is free right now (bound and released); throws when
// none can be had, so a test never runs against a port it did not check.
unsigned short freePort();

}  // namespace vorlane
