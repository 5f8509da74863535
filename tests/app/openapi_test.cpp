// The OpenAPI description names exactly the service's API routes. Whether
// their answers match it is checked on the running service by the browser
// tests (tests/browser/openapi.test.mjs), with a JSON Schema validator.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <set>

#include "support/ask_route.hpp"
#include "support/service_routes.hpp"

using namespace vorlane;

TEST(OpenApi, DescribesEveryApiRouteAndNoOther) {
    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
    makeServiceRoutes(tdb, services, router);
    ASSERT_FALSE(HasFatalFailure());

    Response r = askRoute(router, "/api/openapi.json");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(r.bodyView(), ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(doc.at("openapi"), "3.1.0");

    // A path parameter stands for the rest of a prefix route's path.
    std::set<std::string> described, routes;
    for (const auto& [path, item] : doc.at("paths").as_object()) {
        std::string route(path);
        if (auto brace = route.find('{'); brace != std::string::npos) route.erase(brace);
        described.insert(route);
        // Every answer has its content described, errors included; only a 204 has none.
        for (const auto& [method, op] : item.as_object())
            for (const auto& [status, answer] : op.at("responses").as_object())
                EXPECT_EQ(answer.as_object().contains("content"), status != "204")
                    << path << " " << method << " " << status;
    }
    for (const auto& [pattern, stats] : router.stats()->routes)
        if (pattern.starts_with("/api/") || pattern == "/healthz") routes.insert(pattern);
    EXPECT_EQ(described, routes);
}
