#pragma once
// A listening loopback socket, as a library of the daemon may hold one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vy::daemon::test {

// A socket listening on a loopback port chosen by the kernel, opened without
// close-on-exec (as a library's sockets may be). Returns the descriptor, or
// -1; the port goes to *port.
inline int listenOnLoopback(int* port = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (port) *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace vy::daemon::test
