// The browser libraries the service serves itself, and the two settings
// that choose where the pages take libraries and tiles from.
#include <gtest/gtest.h>

#include "common/digest.hpp"
#include "support/ask_route.hpp"
#include "support/service_routes.hpp"
#include "web/cdn.hpp"
#include "web/libraries.hpp"

using namespace vorlane;

namespace {

TEST(Libraries, ServedUnderContentNamesWithTheirPinnedBytes) {
    TestDb tdb;
    std::unique_ptr<Services> services;
    Router router;
    makeServiceRoutes(tdb, services, router);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<LibraryFile>& files = services->assets.files;
    ASSERT_EQ(files.size(), std::size(kCdnAssets));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        Response r = askRoute(router, files[i].path);
        ASSERT_EQ(r.status, 200u);
        // What the browser's integrity check will compute.
        EXPECT_EQ(sha384Integrity(r.bodyView()), kCdnAssets[i].integrity);
        EXPECT_EQ(r.header("Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(r.header("Content-Type"),
                  kCdnAssets[i].path.ends_with(".css") ? "text/css; charset=utf-8" : "text/javascript; charset=utf-8");
    }
    // Another name under /vendor/ is nobody's: an old name is not kept.
    EXPECT_EQ(askRoute(router, "/vendor/leaflet.js").status, 404u);

    // From the CDN, nothing is served here.
    const std::string served = files[0].path;
    TestDb other;
    makeServiceRoutes(other, services, router, {true, ""});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(services->assets.files.empty());
    EXPECT_EQ(askRoute(router, served).status, 404u);
}

TEST(Libraries, SettingsAreCheckedAtStart) {
    struct Case {
        const char* libraries;
        const char* tiles;
        const char* error;  // the start of the message, or nullptr when accepted
    };
    const Case cases[] = {
        {"", "", nullptr},
        {"self", "", nullptr},
        {"cdn", "", nullptr},
        {"", "https://tiles.example.org/{z}/{x}/{y}.png", nullptr},
        {"", "http://127.0.0.1:8081/{z}/{x}/{y}.png", nullptr},
        {"", "https://{s}.tiles.example.org/{z}/{x}/{y}.png", nullptr},
        {"CDN", "", "VORLANE_LIBRARIES: "},
        {"local", "", "VORLANE_LIBRARIES: "},
        {"", "notaurl", "VORLANE_TILE_URL: "},
        {"", "ftp://tiles.example.org/{z}/{x}/{y}.png", "VORLANE_TILE_URL: "},
        {"", "https://", "VORLANE_TILE_URL: "},
        {"", "https://tiles.example.org", "VORLANE_TILE_URL: "},
        // Nothing that could add a source or a directive to the policy.
        {"", "https://tiles.example.org; script-src *;/{z}/{x}/{y}.png", "VORLANE_TILE_URL: "},
        {"", "https://a.example https://b.example/{z}", "VORLANE_TILE_URL: "},
        {"", "https://tiles.example.org/{z}/\"{x}/{y}.png", "VORLANE_TILE_URL: "},
        {"", "https://{q}.tiles.example.org/{z}/{x}/{y}.png", "VORLANE_TILE_URL: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.libraries) + " | " + c.tiles);
        auto s = readPageSettings(c.libraries, c.tiles);
        if (!c.error) {
            ASSERT_TRUE(s) << s.error().message;
            EXPECT_EQ(s->librariesFromCdn, std::string_view(c.libraries) == "cdn");
            EXPECT_EQ(s->tileUrl, c.tiles);
            auto assets = pageAssets(*s);
            EXPECT_TRUE(assets) << assets.error().message;
        } else {
            ASSERT_FALSE(s);
            EXPECT_TRUE(s.error().message.starts_with(c.error)) << s.error().message;
        }
    }
}

}  // namespace
