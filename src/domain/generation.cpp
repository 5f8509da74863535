#include "domain/generation.hpp"

#include <set>

namespace vorlane {

std::shared_ptr<const Generation> makeGeneration(std::shared_ptr<const StationsResponse> response) {
    auto g = std::make_shared<Generation>();
    std::string stations;
    g->encoded = encodeStationList(response->Stations, stations);
    std::string body = stationsResponseJson(response->LastUpdated, stations);
    body.push_back('\n');
    g->apiBody = shareBytes(std::move(body));
    g->apiBody->gzip();
    // The list is the response's last member: "...,"stations":<list>}\n".
    const std::string& b = g->apiBody->plain();
    g->stationsJson = std::string_view(b).substr(b.size() - 2 - stations.size(), stations.size());
    std::set<std::string_view> regions;
    for (const Station& s : response->Stations)
        if (!s.Region.empty()) regions.insert(s.Region);
    g->regions.assign(regions.begin(), regions.end());
    g->response = std::move(response);
    return g;
}

}  // namespace vorlane
