#pragma once
// timerfd on the real-time clock armed one expiry at a time; the base rate
// says after every tick how many steps to sleep.

#include <atomic>
#include <cstdint>

#include "vy/scheduler/ITimer.h"
#include "vy/scheduler/PulseTimer.h"

namespace vy::scheduler {

class VariableStepPulseTimer : public ITimer {
public:
    // Throws std::invalid_argument for a step of 0 ns and
    // std::runtime_error when the timerfd cannot be created.
    explicit VariableStepPulseTimer(std::uint64_t stepNs, TimerReadFunction read = nullptr);
    ~VariableStepPulseTimer() override;
    VariableStepPulseTimer(const VariableStepPulseTimer&) = delete;
    VariableStepPulseTimer& operator=(const VariableStepPulseTimer&) = delete;

    void start() override;
    // When the armed expiry has already passed on entry, returns the number
    // of steps passed since it and resumes on the step grid. A set wall clock
    // re-phases the grid from the new time, as the pulse timer does.
    std::int32_t wait() override;
    void stop() override;
    // Arms the one expiry steps x step length after the previous expiry (not
    // after now), so wake-up latency never lengthens the period.
    void setNextWakeup(std::uint64_t steps) override;

    int fd() const { return fd_; }

private:
    void armAt(std::uint64_t expiryNs, const char* what);
    void rephase();

    std::uint64_t period_;
    std::uint64_t stepLength_;
    int fd_ = -1;
    std::atomic<std::uint64_t> lastReturn_;
    std::atomic<bool> firstWait_{false};
    // Real-time clock, ns: the grid point the timer is armed for.
    std::atomic<std::uint64_t> armedExpiry_{0};
    TimerReadFunction read_;
};

}  // namespace vy::scheduler
