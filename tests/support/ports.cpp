/*
 * Gets a port number from the system by binding a throwaway TCP socket and reading back its
 * address.
 */
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vorlane {

unsigned short freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("freePort: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, which lets the system pick one; getsockname then overwrites
    // addr with the choice.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("freePort: bind failed");
    }
    ::close(fd);
    // Network byte order: 8080 is stored as bytes 1f 90, which a little-endian host would misread
    // as 0x901f.
    return ntohs(addr.sin_port);
}

}  // namespace vorlane
