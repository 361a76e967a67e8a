#pragma once
// timerfd operations shared by the two pulse timers.

#include <atomic>
#include <cstdint>

#include "vy/scheduler/ITimer.h"
#include "vy/scheduler/PulseTimer.h"

namespace vy::scheduler {

std::uint64_t realtimeNowNs();

// Creates a close-on-exec, non-blocking timerfd on CLOCK_REALTIME; raises
// "timerfd_create failed -1 :<text>".
int createPulseTimerFd();

// Arms value (and interval, 0 for one expiry) in ns; returns false with errno
// set. Absolute expiries are cancelled when the wall clock is set, so that a
// clock step shows as a cancelled read instead of a burst of expirations or a
// stall.
[[nodiscard]] bool armTimerFd(int fd, std::uint64_t valueNs, std::uint64_t intervalNs, bool absolute);

// Whether the timer still runs with an interval (false once stopped: the
// stop's kick is a single expiry).
bool timerPeriodic(int fd);

// Disarms, then arms a 1 ns expiry so that a blocked wait wakes. Logs failures.
void disarmAndKick(int fd);

// What the base-rate thread and the starting thread share. start writes the
// first two before it arms the timer and publishes them through firstWait.
struct PulseState {
    int fd;
    std::atomic<std::uint64_t>& lastReturn;
    std::atomic<bool>& firstWait;
    TimingStats& stats;
    TimerReadFunction read;
};

// The expiration count of one read; clockChanged when the wall clock was set
// since the timer was armed (the count is then 0).
struct Expirations {
    std::uint64_t count = 0;
    bool clockChanged = false;
};

// Reads the 8-byte counter; an expiry taken away meanwhile is waited for
// again. Raises "read event fd failed" on any other failure.
Expirations readExpirations(const PulseState& state, const char* pollFailText);

// A zero time-out poll: true when the timer has already expired (the caller is late).
bool pollExpired(int fd);

// The on-time half of the pulse wait: block for the next expiry.
std::int32_t waitOnTime(const PulseState& state, bool& clockChanged);

// Records the return of a wait.
void finishWait(const PulseState& state);

// Logs the one line of a re-phased grid.
void logRephase();

std::int32_t clampToInt32(std::uint64_t value);

}  // namespace vy::scheduler
