#pragma once
// GET /api/near?lat=&lng=&fuel=&n=&radius=: the n cheapest live stations
// with a price for the fuel within radius km of a point, for other apps.
// Answered from the live list in memory; never reads the database.
#include <memory>

#include "domain/generation.hpp"
#include "http/message.hpp"

namespace vorlane {

// 503 until the first successful poll; 400 naming the parameter that is
// missing or out of range (lat -90..90, lng -180..180, fuel regular, super
// or diesel, n 1..50 default 10, radius above 0 up to 100 km, default 10).
Response handleNear(const Request& req, const std::shared_ptr<const Generation>& live);

}  // namespace vorlane
