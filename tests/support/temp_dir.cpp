/*
 * Builds a path template and lets mkdtemp create the directory under a unique name.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <vector>

namespace vorlane {

std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vorlane-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("makeTempDir: mkdtemp failed");
    return std::string(buf.data());
}

}  // namespace vorlane
