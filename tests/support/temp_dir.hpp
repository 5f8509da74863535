#pragma once
// Fresh temporary directories for test files.
#include <filesystem>
#include <string>

namespace vorlane {

// A new directory under $TMPDIR (or /tmp); throws when none can be made.
// The caller removes it when it wants to.
std::string makeTempDir();

// One that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() : path_(makeTempDir()) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace vorlane
