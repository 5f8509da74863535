#pragma once
// Large bodies that go out again and again (bytes a cache keeps, such as
// the live station list) are sent from a file with sendfile: the kernel
// hands the file's pages to the socket instead of copying the bytes from
// the heap at every request, as a static file server does. A body gets its
// file on its second send, so bytes made for one answer never pay for the
// extra copy.
//
// The files are unnamed ones in a given directory when it can hold them:
// a disk file system's page cache hands sendfile larger pages than a
// memory file's (at 32 connections, a fifth less system time per request
// for a 160 KB body); otherwise, or without a directory, sealed memory
// files.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/shared_bytes.hpp"

namespace vorlane {

// One file holding a body's bytes; closed with its last holder.
class BodyFile {
public:
    BodyFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile();
    int fd() const { return fd_; }
    std::size_t size() const { return size_; }

private:
    int fd_;
    std::size_t size_;
};

class BodyFiles {
public:
    // Bodies under minBytes are written as they are, and so are those over
    // a quarter of the budget; the files together hold at most budgetBytes
    // (the least recently sent go first) and are made in dir when it can
    // hold them.
    BodyFiles(std::size_t minBytes, std::size_t budgetBytes, std::string dir = {})
        : minBytes_(minBytes), budget_(budgetBytes), dir_(std::move(dir)) {}

    // The file of `bytes` (the plain or gzip form of `owner`), or none: too
    // small or too large, seen for the first time, or the system
    // refused a file (the answer is then written from memory, as always).
    std::shared_ptr<const BodyFile> find(const std::shared_ptr<const SharedBytes>& owner, std::string_view bytes);

private:
    struct Entry {
        std::weak_ptr<const SharedBytes> owner;
        const char* data = nullptr;
        std::size_t size = 0;
        std::shared_ptr<const BodyFile> file;
        std::uint64_t lastUse = 0;
        bool refused = false;  // the system gave no file: not asked again
    };
    void makeRoom(std::size_t size);

    const std::size_t minBytes_;
    const std::size_t budget_;
    const std::string dir_;
    std::mutex mu_;
    std::vector<Entry> entries_;
    std::size_t held_ = 0;  // bytes in files
    std::uint64_t clock_ = 0;
};

}  // namespace vorlane
