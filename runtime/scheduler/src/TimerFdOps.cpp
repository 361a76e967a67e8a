/*
 * Arms, reads and waits on a wall-clock timerfd for the pulse timers. An on-time wait polls until
 * the descriptor is readable, reads the expiration count and turns it into a number of missed
 * expiries; finishWait then records the return, from which the next wait measures its interval. A
 * change of the wall clock travels back as a flag, so the caller can arm the timer anew.
 */
#include "TimerFdOps.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <sys/timerfd.h>
#include <unistd.h>
#include <time.h>

#include "DescriptorWait.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/Logger.h"

namespace vy::scheduler {

std::uint64_t realtimeNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

int createPulseTimerFd() {
    const int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error("timerfd_create failed " + std::to_string(fd) + " :" + std::strerror(errno));
    }
    return fd;
}

namespace {
// Splits because tv_nsec must stay below one second: 1500000000 ns becomes 1 s and 500000000 ns.
timespec toTimespec(std::uint64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ULL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ULL);
    return ts;
}
}  // namespace

// A valueNs of 0 disarms the timer whatever the interval. The cancel flag works only together with
// an absolute expiry, so relative arming passes no flags.
bool armTimerFd(int fd, std::uint64_t valueNs, std::uint64_t intervalNs, bool absolute) {
    itimerspec spec{};
    spec.it_value = toTimespec(valueNs);
    spec.it_interval = toTimespec(intervalNs);
    const int flags = absolute ? TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET : 0;
    return timerfd_settime(fd, flags, &spec, nullptr) == 0;
}

bool timerPeriodic(int fd) {
    itimerspec spec{};
    if (timerfd_gettime(fd, &spec) != 0) {
        return true;  // cannot tell: wait as usual
    }
    return spec.it_interval.tv_sec != 0 || spec.it_interval.tv_nsec != 0;
}

void disarmAndKick(int fd) {
    if (!armTimerFd(fd, 0, 0, false)) {
        const std::string text = withErrnoText("timerfd_settime failed to disarm: ");
        Logger::log(0, text.c_str(), SeverityLevel::error);
    }
    // Relative and without an interval, so the descriptor becomes readable once and timerPeriodic
    // reports false from here on.
    if (!armTimerFd(fd, 1, 0, false)) {
        const std::string text = withErrnoText("timerfd_settime failed to disarm: ");
        Logger::log(0, text.c_str(), SeverityLevel::error);
    }
}

bool pollExpired(int fd) {
    pollfd p{fd, POLLIN, 0};
    pollDescriptors(&p, 1, 0, "Base Rate select failed: ");
    return readableLikeSelect(p);
}

Expirations readExpirations(const PulseState& state, const char* pollFailText) {
    for (;;) {
        std::uint64_t count = 0;
        const ssize_t n = state.read(state.fd, &count, sizeof count);
        if (n == static_cast<ssize_t>(sizeof count)) {
            return {count, false};
        }
        // The kernel reports a clock that was set through ECANCELED, a result of the cancel flag
        // in armTimerFd.
        if (n < 0 && errno == ECANCELED) {
            return {0, true};
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The descriptor is non-blocking, and re-arming clears an expiry that poll had already
        // seen. Poll again without a time limit instead of failing.
        if (n < 0 && errno == EAGAIN) {
            pollfd p{state.fd, POLLIN, 0};
            pollDescriptors(&p, 1, -1, pollFailText);
            continue;
        }
        throw std::runtime_error("read event fd failed");
    }
}

std::int32_t waitOnTime(const PulseState& state, bool& clockChanged) {
    pollfd p{state.fd, POLLIN, 0};
    pollDescriptors(&p, 1, -1, "Base Rate select failed: ");
    const Expirations expired = readExpirations(state, "Base Rate select failed: ");
    clockChanged = expired.clockChanged;
    // The acquire load pairs with the release store in start, making the lastReturn written there
    // visible. A first wait has no earlier return to measure from, so it adds no sample.
    if (clockChanged || state.firstWait.load(std::memory_order_acquire)) {
        return 0;
    }
    state.stats.addSample(monotonicNowNs() - state.lastReturn.load(std::memory_order_relaxed));
    // One expiry is the awaited one and the rest were missed: a count of 3 returns 2.
    return clampToInt32(expired.count - 1);
}

void finishWait(const PulseState& state) {
    state.lastReturn.store(monotonicNowNs(), std::memory_order_relaxed);
    state.firstWait.store(false, std::memory_order_relaxed);
}

void logRephase() {
    Logger::log(0, "The wall clock was set: the base-rate grid starts again from the new time", SeverityLevel::warning);
}

std::int32_t clampToInt32(std::uint64_t value) {
    // Saturates instead of wrapping to a negative number: 3000000000 gives 2147483647.
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(value);
}

}  // namespace vy::scheduler
