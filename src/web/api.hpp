#pragma once
#include "http/message.hpp"
#include "store/db.hpp"

// The history JSON API; every method gets the same answer.
Response handleStats(const Request& req, Db& db);
Response handleRegions(const Request& req, Db& db);
Response handleRegionStats(const Request& req, Db& db);
Response handleStationDeltas(const Request& req, Db& db);
