/*
 * Paces a thread with a periodic timer descriptor. After start arms it, wait returns once per
 * period and reports expirations missed when the caller comes late; a clock change makes it arm
 * the timer anew and wait again. Unless the relative mode is on, expirations fall on multiples of
 * the period on the real-time clock.
 */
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
// Shared by all timers and read at each arming, so a change reaches a running timer only when it
// is armed again.
std::atomic<bool> g_relativeTimer{false};
}

void setRelativeTimer(bool on) { g_relativeTimer.store(on); }

bool relativeTimer() { return g_relativeTimer.load(); }

// Returns a multiple of the period that lies at least 2 ms ahead, so that arming finishes before
// the expiry. With a period of 1000000 and now at 10500000, the next boundary 11000000 is too
// close; adding 3000000 gives 14000000.
std::uint64_t firstDeadline(std::uint64_t nowNs, std::uint64_t periodNs) {
    std::uint64_t next = (nowNs / periodNs + 1) * periodNs;
    if (next - nowNs <= 1999999) {
        next += (2000000 / periodNs + 1) * periodNs;
    }
    return next;
}

PulseTimer::PulseTimer(std::uint64_t periodNs, TimerReadFunction read)
    : period_(periodNs), lastReturn_(monotonicNowNs()), read_(read ? read : &::read) {
    if (periodNs == 0) {
        // The first deadline divides by the period.
        throw std::invalid_argument("timer period must be at least 1 ns");
    }
    // Opened after the period check, because the destructor does not run when the constructor
    // throws.
    fd_ = createPulseTimerFd();
}

PulseTimer::~PulseTimer() {
    if (fd_ != -1) {
        ::close(fd_);
    }
}

void PulseTimer::arm(const char* relativeText, const char* absoluteText) {
    if (relativeTimer()) {
        if (!armTimerFd(fd_, period_, period_, false)) {
            throw std::runtime_error(withErrnoText(relativeText));
        }
    } else if (!armTimerFd(fd_, firstDeadline(realtimeNowNs(), period_), period_, true)) {
        throw std::runtime_error(withErrnoText(absoluteText));
    }
}

void PulseTimer::start() {
    // The base-rate thread may already wait: its state comes before the expiry.
    lastReturn_.store(monotonicNowNs(), std::memory_order_relaxed);
    firstWait_.store(true, std::memory_order_release);
    arm("timerfd_settime failed: ", "timerfd_settime(abs) failed: ");
}

std::int32_t PulseTimer::wait() {
    const PulseState state{fd_, lastReturn_, firstWait_, stats, read_};
    for (;;) {
        std::int32_t result = 0;
        bool clockChanged = false;
        // A descriptor that is readable on entry means the deadline passed before the caller came
        // back.
        if (!pollExpired(fd_)) {
            result = waitOnTime(state, clockChanged);
        } else {
            // Late: report the expirations missed and resume on the next boundary.
            const Expirations late = readExpirations(state, "select failed: ");
            clockChanged = late.clockChanged;
            result = clampToInt32(late.count);
            // Once stopped, no next boundary comes. A stop after this check
            // kicks the timer and so still wakes the wait below.
            if (!clockChanged && timerPeriodic(fd_)) {
                pollfd p{fd_, POLLIN, 0};
                pollDescriptors(&p, 1, -1, "select failed: ");
                clockChanged = readExpirations(state, "select failed: ").clockChanged;
            }
        }
        if (!clockChanged) {
            finishWait(state);
            return result;
        }
        logRephase();
        firstWait_.store(true, std::memory_order_relaxed);
        // A stopped timer must not be armed again, or it would resume ticking after stop.
        if (timerPeriodic(fd_)) {
            arm("timerfd_settime failed: ", "timerfd_settime(abs) failed: ");
        }
    }
}

void PulseTimer::stop() { disarmAndKick(fd_); }

}  // namespace vy::scheduler
