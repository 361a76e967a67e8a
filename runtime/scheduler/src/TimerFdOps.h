#pragma once
// timerfd operations shared by the two pulse timers.

#include <cstdint>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

std::uint64_t realtimeNowNs();

// Creates a close-on-exec, non-blocking timerfd on CLOCK_REALTIME; raises
// "timerfd_create failed -1 :<text>".
int createPulseTimerFd();

// Arms value (and interval, 0 for one expiry) in ns; returns false with errno set.
[[nodiscard]] bool armTimerFd(int fd, std::uint64_t valueNs, std::uint64_t intervalNs, bool absolute);

// Whether the timer still runs with an interval (false once stopped: the
// stop's kick is a single expiry).
bool timerPeriodic(int fd);

// Disarms, then arms a 1 ns expiry so that a blocked wait wakes. Logs failures.
void disarmAndKick(int fd);

struct PulseState {
    int fd;
    std::uint64_t& lastReturn;
    bool& firstWait;
    TimingStats& stats;
};

// A zero time-out poll: true when the timer has already expired (the caller is late).
bool pollExpired(int fd);

// The on-time half of the pulse wait: block for the next expiry.
std::int32_t waitOnTime(PulseState state);

// Records the return of a wait.
void finishWait(PulseState state);

std::int32_t clampToInt32(std::uint64_t value);

}  // namespace vy::scheduler
