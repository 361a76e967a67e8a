#include "vy/scheduler/PulseTimer.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "DescriptorWait.h"
#include "TimerFdOps.h"
#include "vy/scheduler/ClockUtils.h"

namespace vy::scheduler {
namespace {
std::atomic<bool> g_relativeTimer{false};
}

void setRelativeTimer(bool on) { g_relativeTimer.store(on); }

bool relativeTimer() { return g_relativeTimer.load(); }

std::uint64_t firstDeadline(std::uint64_t nowNs, std::uint64_t periodNs) {
    std::uint64_t next = (nowNs / periodNs + 1) * periodNs;
    if (next - nowNs <= 1999999) {
        next += (2000000 / periodNs + 1) * periodNs;
    }
    return next;
}

PulseTimer::PulseTimer(std::uint64_t periodNs) : period_(periodNs), lastReturn_(monotonicNowNs()) {
    if (periodNs == 0) {
        // The first deadline divides by the period.
        throw std::invalid_argument("timer period must be at least 1 ns");
    }
    fd_ = createPulseTimerFd();
}

PulseTimer::~PulseTimer() {
    if (fd_ != -1) {
        ::close(fd_);
    }
}

void PulseTimer::start() {
    if (relativeTimer()) {
        if (!armTimerFd(fd_, period_, period_, false)) {
            throw std::runtime_error(withErrnoText("timerfd_settime failed: "));
        }
    } else if (!armTimerFd(fd_, firstDeadline(realtimeNowNs(), period_), period_, true)) {
        throw std::runtime_error(withErrnoText("timerfd_settime(abs) failed: "));
    }
    firstWait_ = true;
    lastReturn_ = monotonicNowNs();
}

std::int32_t PulseTimer::wait() {
    PulseState state{fd_, lastReturn_, firstWait_, stats};
    std::int32_t result;
    if (!pollExpired(fd_)) {
        result = waitOnTime(state);
    } else {
        // Late: report the expirations missed and resume on the next boundary.
        result = clampToInt32(readTimerCount(fd_, "select failed: "));
        // Once stopped, no next boundary comes. A stop after this check
        // kicks the timer and so still wakes the wait below.
        if (timerPeriodic(fd_)) {
            pollfd p{fd_, POLLIN, 0};
            pollDescriptors(&p, 1, -1, "select failed: ");
            (void)readTimerCount(fd_, "select failed: ");
        }
    }
    finishWait(state);
    return result;
}

void PulseTimer::stop() { disarmAndKick(fd_); }

}  // namespace vy::scheduler
