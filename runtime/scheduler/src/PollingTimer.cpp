#include "vy/scheduler/PollingTimer.h"

#include <cerrno>
#include <stdexcept>
#include <time.h>

#include "vy/scheduler/ClockUtils.h"

namespace vy::scheduler {

const std::uint64_t kPollingWakeMarginNs = 2500;

PollingTimer::PollingTimer(std::uint64_t periodNs) : period_(periodNs) {
    if (periodNs == 0) {
        // A zero period would never leave the catch-up loop of wait.
        throw std::invalid_argument("timer period must be at least 1 ns");
    }
}

void PollingTimer::start() {
    // The deadline is published by the flag: a waiter that sees the flag sees it.
    startDeadline_.store(monotonicNowNs(), std::memory_order_relaxed);
    started_.exchange(true, std::memory_order_acq_rel);
}

std::int32_t PollingTimer::wait() {
    if (!startSeen_) {
        while (!started_.load(std::memory_order_acquire)) {
            timespec rest{0, 1000000};
            while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
            }
        }
        nextDeadline_ = startDeadline_.load(std::memory_order_relaxed);
        startSeen_ = true;
    }
    std::uint64_t d = nextDeadline_ + period_;
    const std::uint64_t n = monotonicNowNs();
    std::int32_t count = 0;
    while (d < n) {
        d += period_;
        ++count;
    }
    if (n < d - kPollingWakeMarginNs) {
        busyWaitUntil(d - kPollingWakeMarginNs);
    }
    nextDeadline_ = d;
    return count;
}

}  // namespace vy::scheduler
