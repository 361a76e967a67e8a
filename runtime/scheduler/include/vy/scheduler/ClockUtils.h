#pragma once
// Monotonic nanosecond clock and spinning waits shared by the base rate,
// the sub-rates and the timers.

#include <cstdint>

namespace vy::scheduler {

// CLOCK_MONOTONIC in ns. A failed read is logged once per process; the
// value returned then is 0.
std::uint64_t monotonicNowNs();

// Spins (no sleep, no yield) until at least ns have passed since the call.
void busyWaitFor(const std::uint64_t& ns);

// Spins until the monotonic clock has reached deadlineNs.
void busyWaitUntil(const std::uint64_t& deadlineNs);

std::uint64_t durationToNs(std::uint64_t ns);
std::int64_t durationToNs(std::int64_t ns);

}  // namespace vy::scheduler
