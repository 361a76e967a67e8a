/*
 * Moves the calling thread into a new network namespace, brings loopback up there and, on request,
 * adds a multicast route. The first step that fails ends the sequence, and its text is returned.
 */
#include "vy/testing/NetNamespace.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vy/testing/Process.h"

namespace vy::testing {

namespace {

std::string bringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    // SIOCSIFFLAGS replaces the whole set of flags, so the present ones are read first and the new
    // ones added to them. The socket serves only as a handle for these calls.
    if (ioctl(fd, SIOCGIFFLAGS, &req) != 0) {
        error = std::string("reading the flags of lo: ") + std::strerror(errno);
    } else {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        if (ioctl(fd, SIOCSIFFLAGS, &req) != 0) error = std::string("bringing lo up: ") + std::strerror(errno);
    }
    close(fd);
    return error;
}

}  // namespace

std::string enterPrivateNetwork(bool multicastOnLoopback) {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    std::string error = bringLoopbackUp();
    if (!error.empty() || !multicastOnLoopback) return error;
    // The ip program is started after unshare, so it works in the new namespace. It needs lo up
    // already.
    const auto route = runProcess({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"});
    if (!route.exited || route.exitCode != 0) return "adding the multicast route on lo: " + route.err;
    return {};
}

}  // namespace vy::testing
