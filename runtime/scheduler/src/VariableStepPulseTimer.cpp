#include "vy/scheduler/VariableStepPulseTimer.h"

#include <stdexcept>
#include <string>

#include <unistd.h>

#include "DescriptorWait.h"
#include "TimerFdOps.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/PulseTimer.h"

namespace vy::scheduler {

VariableStepPulseTimer::VariableStepPulseTimer(std::uint64_t stepNs, TimerReadFunction read)
    : period_(stepNs), stepLength_(stepNs), lastReturn_(monotonicNowNs()), read_(read ? read : &::read) {
    if (stepNs == 0) {
        throw std::invalid_argument("timer period must be at least 1 ns");
    }
    fd_ = createPulseTimerFd();
}

VariableStepPulseTimer::~VariableStepPulseTimer() {
    if (fd_ != -1) {
        ::close(fd_);
    }
}

void VariableStepPulseTimer::armAt(std::uint64_t expiryNs, const char* what) {
    // The grid point is known before the expiry can fire, so a late wait
    // always measures from the expiry it was armed for.
    armedExpiry_.store(expiryNs, std::memory_order_relaxed);
    if (!armTimerFd(fd_, expiryNs, 0, true)) {
        throw std::runtime_error(withErrnoText(what));
    }
}

void VariableStepPulseTimer::start() {
    lastReturn_.store(monotonicNowNs(), std::memory_order_relaxed);
    firstWait_.store(true, std::memory_order_release);
    if (relativeTimer()) {
        armAt(realtimeNowNs() + stepLength_, "timerfd_settime failed: ");
    } else {
        armAt(firstDeadline(realtimeNowNs(), period_), "timerfd_settime(abs) failed: ");
    }
}

void VariableStepPulseTimer::rephase() {
    logRephase();
    firstWait_.store(true, std::memory_order_relaxed);
    armAt(firstDeadline(realtimeNowNs(), period_), "timerfd_settime(abs) failed: ");
}

std::int32_t VariableStepPulseTimer::wait() {
    const PulseState state{fd_, lastReturn_, firstWait_, stats, read_};
    for (;;) {
        std::int32_t result = 0;
        bool clockChanged = false;
        if (!pollExpired(fd_)) {
            result = waitOnTime(state, clockChanged);
        } else {
            // The one armed expiry has passed: no further expiry comes until
            // the caller re-arms, so return at once with the steps passed since
            // it, and move the grid point to the last step passed so that the
            // next arming lands on the grid after now.
            clockChanged = readExpirations(state, "select failed: ").clockChanged;
            if (!clockChanged) {
                const std::uint64_t now = realtimeNowNs();
                const std::uint64_t armed = armedExpiry_.load(std::memory_order_relaxed);
                if (now >= armed) {
                    const std::uint64_t passed = (now - armed) / stepLength_;
                    result = clampToInt32(1 + passed);
                    armedExpiry_.store(armed + passed * stepLength_, std::memory_order_relaxed);
                }
            }
        }
        if (!clockChanged) {
            finishWait(state);
            return result;
        }
        rephase();
    }
}

void VariableStepPulseTimer::stop() { disarmAndKick(fd_); }

void VariableStepPulseTimer::setNextWakeup(std::uint64_t steps) {
    // Zero steps would re-arm the expiry just passed; one step is the least.
    const std::uint64_t next = armedExpiry_.load(std::memory_order_relaxed) + (steps == 0 ? 1 : steps) * stepLength_;
    armAt(next, "timerfd_settime failed: ");
}

}  // namespace vy::scheduler
