#pragma once
#include "http/message.hpp"
#include "store/db.hpp"
#include "web/render.hpp"

Response handleStatsPage(const Request& req, Db& db, const Templates& tmpl);
Response handleStatsContent(const Request& req, Db& db, const Templates& tmpl);
