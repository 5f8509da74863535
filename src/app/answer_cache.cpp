/*
 * Keeps built answers per key and publication in a single-flight store, and measures each for the
 * byte budget. A kept answer is served only while it is held at the caller's time. A build that
 * may not be kept is reported to the store as an error, and its response reaches its caller
 * through a local variable instead.
 */
#include "app/answer_cache.hpp"

namespace vorlane {

namespace {
// The session compresses answers above this size; a kept one is compressed
// once, when it is built.
constexpr std::size_t kCompressedFrom = 1024;
}  // namespace

AnswerCache::AnswerCache(std::size_t budgetBytes) : flights_(budgetBytes, bytes) {}

std::size_t AnswerCache::bytes(const Kept& k) {
    std::size_t n = sizeof k;
    for (const auto& [name, value] : k.response.headers) n += name.size() + value.size();
    if (const auto& b = k.response.body) n += sizeof *b + b->plain().size() + (b->gzipReady() ? b->gzip().size() : 0);
    return n;
}

std::optional<Response> AnswerCache::peek(const std::string& key, std::uint64_t publication, Clock::time_point now) {
    auto kept = flights_.peek(key, publication, [now](const Kept& k) { return k.heldAt(now); });
    if (!kept) return std::nullopt;
    return kept->response;
}

Response AnswerCache::get(const std::string& key, std::uint64_t publication, Clock::time_point now,
                          const std::function<Response()>& build) {
    std::optional<Response> own;  // this caller's build, when it made one
    auto kept = flights_.get(
        key, publication,
        [&]() -> SingleFlight<Kept>::Value {
            own = build();
            if (own->status != 200 || own->stream || !(now < own->heldUntil)) return Error{"not kept"};
            // bytes() counts the gzip form only once it is ready, so it is made before the answer
            // is handed over; a body of exactly 1024 bytes stays plain.
            if (own->body && own->body->plain().size() > kCompressedFrom) (void)own->body->gzip();
            return std::make_shared<const Kept>(Kept{*own, now});
        },
        [now](const Kept& k) { return k.heldAt(now); });
    if (kept) return (*kept)->response;
    if (own) return std::move(*own);
    // Reached when this caller made no build of its own and got no kept answer.
    return build();
}

}  // namespace vorlane
