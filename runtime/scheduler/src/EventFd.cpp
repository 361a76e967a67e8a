/*
 * Counts notifications in a kernel eventfd and lets one thread wait for them, optionally together
 * with a second descriptor. The result of a wait tells the caller how many notifications it is
 * behind.
 */
#include "vy/scheduler/EventFd.h"

#include <limits>
#include <stdexcept>

#include <sys/eventfd.h>
#include <unistd.h>

#include "DescriptorWait.h"

namespace vy::scheduler {
namespace {

std::uint64_t readEvent(int fd) {
    std::uint64_t value = 0;
    if (::read(fd, &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
        throw std::runtime_error("read event fd failed");
    }
    return value;
}

// Limits the 64-bit counter to the largest int32 instead of letting it wrap.
std::int32_t clampCount(std::uint64_t value) {
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(value);
}

}  // namespace

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        throw std::runtime_error(withErrnoText("eventfd creation failed: "));
    }
}

EventFd::~EventFd() = default;

int EventFd::fd() const { return fd_.get(); }

// The descriptor is non-blocking, so a full counter makes the write fail rather than stall the
// notifier.
void EventFd::notify() {
    const std::uint64_t one = 1;
    (void)!::write(fd(), &one, sizeof one);
}

std::int32_t EventFd::waitEvent(int otherFd) {
    pollfd fds[2] = {{fd(), POLLIN, 0}, {otherFd, POLLIN, 0}};
    const nfds_t count = otherFd >= 0 ? 2 : 1;

    // A pure poll first: pending notifications mean the caller is late.
    pollDescriptors(fds, count, 0, "select failed: ");
    const bool eventReady = readableLikeSelect(fds[0]);
    const bool otherReady = count == 2 && readableLikeSelect(fds[1]);
    if (eventReady || otherReady) {
        if (!eventReady) {
            // Only the other descriptor was ready, so the counter is left unread.
            return 1;
        }
        return clampCount(readEvent(fd()));
    }

    fds[0].revents = fds[1].revents = 0;
    pollDescriptors(fds, count, -1, "select failed: ");
    if (!readableLikeSelect(fds[0])) {
        return 0;
    }
    // One notification is the awaited one and the rest were missed: a counter of 3 returns 2.
    return clampCount(readEvent(fd()) - 1);
}

}  // namespace vy::scheduler
