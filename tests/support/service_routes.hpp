#pragma once
// The service's own services and route table over a test database, as main
// builds them, for asking routes in-process or serving them.
#include <gtest/gtest.h>

#include <memory>

#include "app/publish.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "support/temp_db.hpp"

namespace vorlane {

// Fails the calling test when the services cannot be made.
inline void makeServiceRoutes(TestDb& tdb, std::unique_ptr<Services>& services, Router& router,
                              const PageSettings& pages = {}) {
    auto made = makeServices(tdb.shared(), {}, pages);
    ASSERT_TRUE(made) << made.error().message;
    services = std::move(made).value();
    publishStart(*services);
    router = buildRoutes(*services);
}

}  // namespace vorlane
