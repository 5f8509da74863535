/*
 * Expands a compact block into full station objects. Each entry of "s" is a positional array, with
 * brand and region given as indexes into the shared tables "b" and "r".
 */
#pragma once
// The map page's compact stations block read back as the map script reads
// it: the station objects of /api/stations.
#include <boost/json.hpp>

namespace vorlane {

inline boost::json::array mapStationsAsListed(const boost::json::value& block) {
    namespace json = boost::json;
    const json::object& o = block.as_object();
    const json::array& brands = o.at("b").as_array();
    const json::array& regions = o.at("r").as_array();
    json::array out;
    for (const json::value& v : o.at("s").as_array()) {
        const json::array& row = v.as_array();
        // A row starting [name, 1, address, 0] takes brands[1] and regions[0]. at() throws on a
        // short row or an index past its table, so a malformed block never yields a partial
        // object.
        out.push_back(json::object{{"name", row.at(0)},
                                   {"brand", brands.at(row.at(1).to_number<std::size_t>())},
                                   {"address", row.at(2)},
                                   {"region", regions.at(row.at(3).to_number<std::size_t>())},
                                   {"postalCode", row.at(4)},
                                   {"lat", row.at(5)},
                                   {"lng", row.at(6)},
                                   {"regular", row.at(7)},
                                   {"super", row.at(8)},
                                   {"diesel", row.at(9)}});
    }
    return out;
}

}  // namespace vorlane
