#pragma once
// Wall-clock time for time-outs and stamps, with an offset tests can set.

#include <chrono>
#include <cstdint>

namespace agent::utils {

// Nanoseconds since the epoch (CLOCK_REALTIME) plus the test offset.
std::uint64_t getCurrentTime();

// Shifts getCurrentTime by offset for the whole process (0 restores it).
void setTestTimeOffset(std::chrono::nanoseconds offset);

}  // namespace agent::utils
