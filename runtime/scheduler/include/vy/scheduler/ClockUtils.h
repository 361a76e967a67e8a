#pragma once
// Monotonic nanosecond clock and spinning waits shared by the base rate,
// the sub-rates and the timers.

#include <chrono>
#include <cstdint>

namespace vy::scheduler {

// CLOCK_MONOTONIC in ns. A failed read is logged once per process; the
// value returned then is 0.
std::uint64_t monotonicNowNs();

// Spins (no sleep, no yield) until at least ns have passed since the call.
void busyWaitFor(const std::uint64_t& ns);

// Spins until the monotonic clock has reached deadlineNs.
void busyWaitUntil(const std::uint64_t& deadlineNs);

// Whole nanoseconds of a nanosecond duration, in its own representation.
std::uint64_t durationToNs(std::chrono::duration<std::uint64_t, std::nano> d);
std::int64_t durationToNs(std::chrono::duration<std::int64_t, std::nano> d);

}  // namespace vy::scheduler
