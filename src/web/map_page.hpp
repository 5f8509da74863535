#pragma once
#include "http/message.hpp"
#include "ingest/poller.hpp"
#include "store/db.hpp"
#include "web/render.hpp"

#include <optional>

Response handleMapPage(const Request& req, const LiveCache& cache, Db& db, const Templates& tmpl);
// The page already rendered for the current generation and price changes,
// when there is one; never waits on the database.
std::optional<Response> cachedMapPage(const Request& req, const LiveCache& cache, Db& db, const Templates& tmpl);
