#include "app/services.hpp"

#include "app/vapid_key.hpp"
#include "common/base64url.hpp"
#include "common/embedded.hpp"
#include "common/log.hpp"
#include "store/alerts.hpp"
#include "web/templates.hpp"

namespace vorlane {

Result<std::unique_ptr<Services>> makeServices(std::shared_ptr<Db> db, PushSettings push, const PageSettings& pages) {
    auto s = std::make_unique<Services>();
    s->db = std::move(db);
    auto assets = pageAssets(pages);
    if (!assets) return assets.error();
    s->assets = std::move(assets).value();
    auto loaded = loadTemplates(s->assets);
    if (!loaded) return wrapError("templates", loaded.error());
    s->templates = loaded.value();
    s->staticFiles = builtinFiles(embeddedFiles());
    s->pushSettings = push;
    // A database that cannot keep a key (read-only, say) costs the alerts,
    // not the service: a key that is not kept would change at each start.
    auto key = loadOrMakeVapidKey(*s->db);
    if (!key) {
        logLine("alerts unavailable: " + key.error().message);
        return s;
    }
    s->pushPublicKey = encodeBase64Url(p256PublicBytes(key.value()));
    if (auto n = countAlerts(*s->db)) s->alertsStored = n.value();
    s->push = std::make_unique<PushSender>(*s->db, std::move(key).value(), std::move(push));
    return s;
}

}  // namespace vorlane
