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
    started_.exchange(true);
    nextDeadline_ = monotonicNowNs();
}

std::int32_t PollingTimer::wait() {
    while (!started_.load()) {
        timespec rest{0, 1000000};
        while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
        nextDeadline_ = monotonicNowNs();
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
