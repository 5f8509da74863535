#include "common/shared_bytes.hpp"

#include "common/gzip.hpp"

SharedBytes::SharedBytes(std::string plain, int gzipLevel) : plain_(std::move(plain)), level_(gzipLevel) {}

const std::string& SharedBytes::gzip() const {
    std::call_once(once_, [&] {
        gz_ = gzipBytes(plain_, level_);
        ready_.store(true, std::memory_order_release);
    });
    return gz_;
}

std::shared_ptr<const SharedBytes> shareBytes(std::string plain, int gzipLevel) {
    return std::make_shared<const SharedBytes>(std::move(plain), gzipLevel);
}

