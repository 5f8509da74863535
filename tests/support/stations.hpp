#pragma once
// A station as the tests build them: the address, region and prices given,
// the rest filled in (name "Station <address>", brand Shell).
#include <string>

#include "domain/station.hpp"

namespace vorlane {

inline Station testStation(std::string address, std::string region, double regular, double super = 0,
                           double diesel = 0) {
    Station s;
    s.Name = "Station " + address;
    s.Brand = "Shell";
    s.Address = std::move(address);
    s.Region = std::move(region);
    s.PostalCode = "H0H 0H0";
    s.Lat = 45.5;
    s.Lng = -73.6;
    s.Regular = regular;
    s.Super = super;
    s.Diesel = diesel;
    return s;
}

}  // namespace vorlane
