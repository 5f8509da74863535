#include "http/body_files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorlane {

namespace {

// Bodies seen once and never again (answers made per request) are
// forgotten beyond this many.
constexpr std::size_t kMaxEntries = 64;

// Writes all the bytes to fd; false (fd closed) when it could not.
bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// An unnamed file in dir with the bytes, or -1. Nobody else can open it,
// and it is never written again: no send in flight sees other bytes.
int unnamedCopy(const std::string& dir, std::string_view bytes) {
    if (dir.empty()) return -1;
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 || !writeAll(fd, bytes)) return -1;
    return fd;
}

// A sealed memory file with the bytes, or -1.
int sealedCopy(std::string_view bytes) {
    int fd = ::memfd_create("vorlane-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || !writeAll(fd, bytes)) return -1;
    // Nobody can change the bytes under a send in flight.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

BodyFile::~BodyFile() { ::close(fd_); }

void BodyFiles::makeRoom(std::size_t size) {
    while (held_ + size > budget_) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->file && (oldest == entries_.end() || it->lastUse < oldest->lastUse)) oldest = it;
        if (oldest == entries_.end()) return;
        held_ -= oldest->size;
        oldest->file.reset();
    }
}

std::shared_ptr<const BodyFile> BodyFiles::find(const std::shared_ptr<const SharedBytes>& owner,
                                                std::string_view bytes) {
    if (!owner || bytes.size() < minBytes_ || bytes.size() > budget_ / 4) return nullptr;
    std::lock_guard lock(mu_);
    ++clock_;
    // Bytes whose owner is gone go first: their address may come back for other bytes.
    std::erase_if(entries_, [this](const Entry& e) {
        if (!e.owner.expired()) return false;
        if (e.file) held_ -= e.size;
        return true;
    });
    for (Entry& e : entries_) {
        if (e.data != bytes.data() || e.size != bytes.size() || e.owner.lock() != owner) continue;
        e.lastUse = clock_;
        if (e.file || e.refused) return e.file;
        makeRoom(e.size);
        int fd = unnamedCopy(dir_, bytes);
        if (fd < 0) fd = sealedCopy(bytes);
        if (fd < 0) {
            e.refused = true;
            return nullptr;
        }
        e.file = std::make_shared<const BodyFile>(fd, bytes.size());
        held_ += e.size;
        return e.file;
    }
    if (entries_.size() >= kMaxEntries) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                       [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        if (oldest->file) held_ -= oldest->size;
        entries_.erase(oldest);
    }
    entries_.push_back(Entry{owner, bytes.data(), bytes.size(), nullptr, clock_});
    return nullptr;
}

}  // namespace vorlane
