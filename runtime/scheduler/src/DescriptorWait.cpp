#include "DescriptorWait.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace vy::scheduler {

std::string withErrnoText(const char* prefix) { return std::string(prefix) + std::strerror(errno); }

void pollDescriptors(pollfd* fds, nfds_t count, int timeoutMs, const char* failText) {
    for (;;) {
        const int rc = ::poll(fds, count, timeoutMs);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(withErrnoText(failText));
        }
        break;
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) {
            throw std::runtime_error(std::string(failText) + std::strerror(EBADF));
        }
    }
}

std::uint64_t readTimerCount(int fd, const char* pollFailText) {
    for (;;) {
        std::uint64_t count = 0;
        const ssize_t n = ::read(fd, &count, sizeof count);
        if (n == static_cast<ssize_t>(sizeof count)) {
            return count;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            pollDescriptors(&p, 1, -1, pollFailText);
            continue;
        }
        throw std::runtime_error("read event fd failed");
    }
}

}  // namespace vy::scheduler
