#pragma once
// Periodic timerfd on the real-time clock.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

// Process-wide: when on, pulse timers arm their first expiry one period
// (one step) from start instead of on an absolute multiple of the period.
void setRelativeTimer(bool on);
bool relativeTimer();

// First absolute expiry on the real-time clock for a period: a whole
// multiple of the period more than 2 ms after nowNs.
std::uint64_t firstDeadline(std::uint64_t nowNs, std::uint64_t periodNs);

// How a pulse timer reads its timerfd (read(2) by default). Tests hand in one
// that reports a set wall clock (-1 with errno ECANCELED).
using TimerReadFunction = ssize_t (*)(int fd, void* buffer, std::size_t size);

class PulseTimer : public ITimer {
public:
    // Throws std::invalid_argument for a period of 0 ns and
    // std::runtime_error when the timerfd cannot be created.
    explicit PulseTimer(std::uint64_t periodNs, TimerReadFunction read = nullptr);
    ~PulseTimer() override;
    PulseTimer(const PulseTimer&) = delete;
    PulseTimer& operator=(const PulseTimer&) = delete;

    void start() override;
    // When the wall clock was set (a forward or backward step), the grid is
    // re-phased from the new time, one line is logged and the wait goes on to
    // the next expiry of the new grid without counting missed periods.
    std::int32_t wait() override;
    // Disarms, then arms a 1 ns expiry so that a blocked wait returns. Never throws.
    void stop() override;

    int fd() const { return fd_; }

private:
    void arm(const char* relativeText, const char* absoluteText);

    std::uint64_t period_;
    int fd_ = -1;
    std::atomic<std::uint64_t> lastReturn_;
    std::atomic<bool> firstWait_{false};
    TimerReadFunction read_;
};

}  // namespace vy::scheduler
