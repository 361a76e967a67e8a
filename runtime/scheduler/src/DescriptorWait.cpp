/*
 * Wraps poll so that callers see either a completed wait or an exception.
 */
#include "DescriptorWait.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vy::scheduler {

std::string withErrnoText(const char* prefix) { return std::string(prefix) + std::strerror(errno); }

void pollDescriptors(pollfd* fds, nfds_t count, int timeoutMs, const char* failText) {
    for (;;) {
        const int rc = ::poll(fds, count, timeoutMs);
        if (rc < 0) {
            if (errno == EINTR) {
                // Each retry passes the whole timeoutMs again.
                continue;
            }
            throw std::runtime_error(withErrnoText(failText));
        }
        break;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // poll returns success for a closed descriptor and marks it here, so errno says nothing
        // and EBADF supplies the text.
        if (fds[i].revents & POLLNVAL) {
            throw std::runtime_error(std::string(failText) + std::strerror(EBADF));
        }
    }
}

}  // namespace vy::scheduler
