#pragma once
// A gzip body built piece by piece, for documents too large to hold inflated
// (decompression bombs, feeds of tens of thousands of stations). Only the
// compressed bytes are kept, and a repeated text is compressed once.
//
//   GzipStream gz;
//   gz.write("{\"features\":[");
//   gz.repeat(feature + ",", 2'000'000);
//   gz.write("{}]}");
//   std::string body = std::move(gz).finish();
#include <cstddef>
#include <string>
#include <string_view>

#include <zlib.h>

namespace vorlane {

class GzipStream {
public:
    explicit GzipStream(int level = 9);
    ~GzipStream();
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    void write(std::string_view data);
    // The same text `times` times in a row.
    void repeat(std::string_view data, std::size_t times);
    // How many bytes went in so far (the inflated size).
    std::size_t inflatedSize() const { return in_; }
    // Ends the member (CRC and size in the trailer); the compressed bytes.
    std::string finish() &&;

private:
    void deflateSome(std::string_view data, int flush, std::string& out);
    z_stream zs_{};
    std::string out_;
    uLong crc_ = 0;
    std::size_t in_ = 0;
    bool ended_ = false;
};

}  // namespace vorlane
