/*
 * Turns the monotonic clock into one nanosecond count and builds busy waits on it, which keep the
 * CPU occupied rather than sleep. The duration helpers reduce a chrono value to its bare count.
 */
#include "vy/scheduler/ClockUtils.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <time.h>

#include "vy/scheduler/Logger.h"

namespace vy::scheduler {
namespace {
bool g_clockFailureReported = false;  // plain flag: a double report is harmless
}

std::uint64_t monotonicNowNs() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        if (!g_clockFailureReported) {
            const std::string text = std::string("clock_gettime failed: ") + std::strerror(errno);
            Logger::log(0, text.c_str(), SeverityLevel::error);
            g_clockFailureReported = true;
        }
        // Only the first failure is logged, but each failing call returns 0.
        return 0;
    }
    // Both parts are widened to 64 bits first: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

void busyWaitFor(const std::uint64_t& ns) {
    const std::uint64_t start = monotonicNowNs();
    // Comparing elapsed time, not an end time, avoids overflow of start + ns; ns = 0 returns at
    // once.
    while (monotonicNowNs() - start < ns) {
    }
}

void busyWaitUntil(const std::uint64_t& deadlineNs) {
    while (monotonicNowNs() < deadlineNs) {
    }
}

std::uint64_t durationToNs(std::chrono::duration<std::uint64_t, std::nano> d) {
    return std::chrono::round<std::chrono::duration<std::uint64_t, std::nano>>(d).count();
}

std::int64_t durationToNs(std::chrono::duration<std::int64_t, std::nano> d) {
    return std::chrono::round<std::chrono::duration<std::int64_t, std::nano>>(d).count();
}

}  // namespace vy::scheduler
