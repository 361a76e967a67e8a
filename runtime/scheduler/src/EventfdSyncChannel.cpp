/*
 * Carries go signals through an eventfd: signal() adds one to the kernel counter, and wait()
 * blocks in poll, then reads and clears it. Errors surface as exceptions from both sides.
 */
#include "vy/scheduler/silsim/EventfdSyncChannel.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace vy::scheduler::silsim {

// fd_ serves the reads and writes in both cases; owned_ receives the descriptor only when owns is
// true, and -1 otherwise.
EventfdSyncChannel::EventfdSyncChannel(int fd, bool owns) : fd_(fd), owned_(owns ? fd : -1) {}

EventfdSyncChannel::EventfdSyncChannel(EventfdSyncChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), owned_(std::move(other.owned_)) {}

EventfdSyncChannel& EventfdSyncChannel::operator=(EventfdSyncChannel&& other) noexcept {
    // Self-assignment must be skipped, or the exchange below would leave fd_ at -1.
    if (this != &other) {
        owned_ = std::move(other.owned_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

EventfdSyncChannel::~EventfdSyncChannel() = default;

void EventfdSyncChannel::signal() {
    const std::uint64_t one = 1;
    if (::write(fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        throw std::runtime_error(std::string("eventfd signal failed: ") + std::strerror(errno));
    }
}

std::uint32_t EventfdSyncChannel::wait() {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, -1);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("eventfd poll failed: ") + std::strerror(errno));
        }
        // Tested before the error bits, so a signal that is already pending is still delivered.
        if (p.revents & POLLIN) {
            break;
        }
        // Without this, a broken channel would poll again at once, for ever.
        if (p.revents & POLLNVAL) {
            throw std::runtime_error(std::string("eventfd poll failed: ") + std::strerror(EBADF));
        }
        if (p.revents & (POLLERR | POLLHUP)) {
            throw std::runtime_error("eventfd poll failed: error or hang-up on the descriptor");
        }
    }
    std::uint64_t value = 0;
    const ssize_t n = ::read(fd_, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value)) {
        // Several signals before one wait arrive together: three calls to signal() give 3.
        return static_cast<std::uint32_t>(value);
    }
    if (n < 0 && errno == EAGAIN) {
        return 0;  // another reader took the counter after the poll
    }
    throw std::runtime_error(std::string("eventfd read failed: ") + std::strerror(errno));
}

}  // namespace vy::scheduler::silsim
