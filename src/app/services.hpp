#pragma once
// Everything the routes and the poll share, made once at start: the store,
// the template set, the current publication and the one answer cache.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/advice_book.hpp"
#include "app/answer_cache.hpp"
#include "app/poll_stats.hpp"
#include "app/publication_handle.hpp"
#include "app/push_sender.hpp"
#include "common/result.hpp"
#include "common/shared_bytes.hpp"
#include "http/route_stats.hpp"
#include "http/static_files.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
#include "store/read_gate.hpp"
#include "web/creation_limit.hpp"
#include "web/libraries.hpp"
#include "web/series_pieces.hpp"
#include "web/templates.hpp"

namespace vorlane {

struct Services {
    std::shared_ptr<Db> db;
    std::shared_ptr<const Templates> templates;
    std::vector<BuiltinFile> staticFiles;  // static/, one route each
    PublicationHandle publication;
    PageAssets assets;  // the libraries' addresses and the files served under /vendor/
    DeltaCache deltas;
    ReadGate longReads;
    AnswerCache answers;
    // Its budget, which a series must fit to be built and kept (tests set a
    // small one to make a short history long).
    std::size_t keptAnswerBytes = kKeptAnswerBytes;
    SeriesPieces seriesPieces{kSeriesPieceBytes, seriesPieceBytes};
    PollStats poll;
    ConnectionStats connections;
    AdviceBook advice;
    // Price alerts: the VAPID public key the browsers subscribe with, the
    // settings the routes check endpoints by, and the sender (last, so it
    // stops before anything it uses goes).
    PushSettings pushSettings;
    std::string pushPublicKey;  // base64url; empty when alerts are unavailable
    CreationLimit alertCreations;
    AlertLimits alertLimits;
    // Alerts stored, for /metrics without a read: counted at start, set by
    // each check, moved by the routes' creations and deletions.
    std::atomic<std::int64_t> alertsStored{0};
    std::unique_ptr<PushSender> push;  // null when alerts are unavailable
};

// The template set, the built-in files and libraries and the push sender
// around an opened store ("libraries: ...", "templates: ...", "static
// files: ...", "vapid key: ..." on failure; a key that cannot be stored
// leaves alerts unavailable); app/publish.hpp makes the first publication.
Result<std::unique_ptr<Services>> makeServices(std::shared_ptr<Db> db, PushSettings push = {},
                                               const PageSettings& pages = {});

}  // namespace vorlane
