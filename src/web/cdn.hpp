#pragma once
// The browser libraries the layout loads, pinned to exact npm releases and
// checked by the browser through Subresource Integrity. One row per file;
// scripts/cdn-hashes recomputes the integrity column from the npm packages
// after a version is changed here (and in vendor/package.json, whose
// packages the build embeds: cmake/libraries.cmake reads this table, and
// the service refuses to start when a built-in file differs from its row).
#include <string>
#include <string_view>

namespace vorlane {

// jsDelivr serves npm package files byte for byte, so the hash of the file
// inside the npm tarball is the hash of what the browser receives.
inline constexpr std::string_view kCdnBase = "https://cdn.jsdelivr.net/npm/";

struct CdnAsset {
    std::string_view key;        // name the layout uses: {{cdn.<key>.href}}
    std::string_view package;    // npm package
    std::string_view version;    // exact release
    std::string_view path;       // file inside the package
    std::string_view integrity;  // "sha384-" + base64 of the file's SHA-384
};

// clang-format off
inline constexpr CdnAsset kCdnAssets[] = {
    {"leafletCss", "leaflet", "1.9.4", "dist/leaflet.css", "sha384-sHL9NAb7lN7rfvG5lfHpm643Xkcjzp4jFvuavGOndn6pjVqS6ny56CAt3nsEVT4H"},
    {"markerClusterCss", "leaflet.markercluster", "1.5.3", "dist/MarkerCluster.css", "sha384-pmjIAcz2bAn0xukfxADbZIb3t8oRT9Sv0rvO+BR5Csr6Dhqq+nZs59P0pPKQJkEV"},
    {"markerClusterDefaultCss", "leaflet.markercluster", "1.5.3", "dist/MarkerCluster.Default.css", "sha384-wgw+aLYNQ7dlhK47ZPK7FRACiq7ROZwgFNg0m04avm4CaXS+Z9Y7nMu8yNjBKYC+"},
    {"oatCss", "@knadh/oat", "0.6.1", "oat.min.css", "sha384-Og/V0L/W2NTx/MFghQT69RgjpXeYmxarXb64BwF/k92HSjxGWFo6GT1/weuT7qWA"},
    {"htmxJs", "htmx.org", "2.0.4", "dist/htmx.min.js", "sha384-HGfztofotfshcF7+8n44JQL2oJmowVChPTg48S+jvZoztPfvwD79OC/LTtG6dMp+"},
    {"leafletJs", "leaflet", "1.9.4", "dist/leaflet.js", "sha384-cxOPjt7s7Iz04uaHJceBmS+qpjv2JkIHNVcuOrM+YHwZOmJGBXI00mdUXEq65HTH"},
    {"markerClusterJs", "leaflet.markercluster", "1.5.3", "dist/leaflet.markercluster.js", "sha384-eXVCORTRlv4FUUgS/xmOyr66XBVraen8ATNLMESp92FKXLAMiKkerixTiBvXriZr"},
    {"chartJs", "chart.js", "4.6.3", "dist/chart.umd.min.js", "sha384-15+MaZPOQzB6LgzespevqKOM2SRE6r5627BhWsFOtm0OQQS0adbw35Gsmt3mxPVE"},
    {"oatJs", "@knadh/oat", "0.6.1", "oat.min.js", "sha384-8HmcVM0x1xxqp24p+SnO9TxUAaj2avZd6KxKrGwEq0Dqb9tJiabfApY1DFvQVeu8"},
};
// clang-format on

inline std::string cdnHref(const CdnAsset& a) {
    std::string url(kCdnBase);
    url.append(a.package).append("@").append(a.version).append("/").append(a.path);
    return url;
}

}  // namespace vorlane
