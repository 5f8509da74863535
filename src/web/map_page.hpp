#pragma once
#include "http/message.hpp"
#include "ingest/poller.hpp"
#include "store/db.hpp"
#include "web/render.hpp"

Response handleMapPage(const Request& req, const LiveCache& cache, Db& db, const Templates& tmpl);
