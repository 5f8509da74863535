#pragma once
// The feed body's way from gzip bytes to a StationsResponse: inflate each
// chunk as it arrives and hand the output straight to the JSON parser, so
// the document is never held whole.
#include <cstddef>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "domain/station.hpp"

namespace vorlane {

// Inflated documents beyond this are refused (a gzip bomb, not a feed).
inline constexpr std::size_t kMaxInflatedFeedBytes = std::size_t(256) << 20;

class FeedPipeline {
public:
    FeedPipeline();
    ~FeedPipeline();
    FeedPipeline(const FeedPipeline&) = delete;
    FeedPipeline& operator=(const FeedPipeline&) = delete;

    // Takes the next raw body bytes. False once no more are wanted: the first
    // JSON value is complete, or the feed has already failed.
    bool write(std::string_view chunk);

    // The body ended normally: the parsed response or the error of the stage
    // that failed ("gzip reader: ...", "decoding geojson: ...", "parsing features: ...").
    Result<StationsResponse> finish();

    // The transfer broke off after the body had begun (time-out, reset):
    // the error as the stage reading at that moment reports it.
    Error interrupted(std::string_view cause) const;

    // True once the first JSON value is complete (or the feed failed);
    // later bytes are then of no interest.
    bool stopped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlane
