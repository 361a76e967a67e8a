#include "vy/scheduler/VariableStepPulseTimer.h"

#include <stdexcept>
#include <string>

#include <unistd.h>

#include "DescriptorWait.h"
#include "TimerFdOps.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/PulseTimer.h"

namespace vy::scheduler {

VariableStepPulseTimer::VariableStepPulseTimer(std::uint64_t stepNs)
    : period_(stepNs), stepLength_(stepNs), lastReturn_(monotonicNowNs()) {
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

void VariableStepPulseTimer::armOnce(std::uint64_t expiryNs, bool absolute, const char* what) {
    const std::uint64_t now = realtimeNowNs();
    if (!armTimerFd(fd_, expiryNs, 0, absolute)) {
        throw std::runtime_error(withErrnoText(what));
    }
    armedExpiry_ = absolute ? expiryNs : now + expiryNs;
}

void VariableStepPulseTimer::start() {
    if (relativeTimer()) {
        armOnce(stepLength_, false, "timerfd_settime failed: ");
    } else {
        armOnce(firstDeadline(realtimeNowNs(), period_), true, "timerfd_settime(abs) failed: ");
    }
    firstWait_ = true;
    lastReturn_ = monotonicNowNs();
}

std::int32_t VariableStepPulseTimer::wait() {
    PulseState state{fd_, lastReturn_, firstWait_, stats};
    std::int32_t result;
    if (!pollExpired(fd_)) {
        result = waitOnTime(state);
    } else {
        // The one armed expiry has passed: no further expiry comes until the
        // caller re-arms, so return at once with the steps passed since it.
        (void)readTimerCount(fd_, "select failed: ");
        const std::uint64_t now = realtimeNowNs();
        result = now >= armedExpiry_ ? clampToInt32(1 + (now - armedExpiry_) / stepLength_) : 0;
    }
    finishWait(state);
    return result;
}

void VariableStepPulseTimer::stop() { disarmAndKick(fd_); }

void VariableStepPulseTimer::setNextWakeup(std::uint64_t steps) {
    // A zero value would disarm the timer and block the next wait for good.
    std::uint64_t value = steps * stepLength_;
    if (value == 0) {
        value = 1;
    }
    armOnce(value, false, "timerfd_settime failed: ");
}

}  // namespace vy::scheduler
