#pragma once
// timerfd on the real-time clock armed one expiry at a time; the base rate
// says after every tick how many steps to sleep.

#include <cstdint>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

class VariableStepPulseTimer : public ITimer {
public:
    // Throws std::invalid_argument for a step of 0 ns and
    // std::runtime_error when the timerfd cannot be created.
    explicit VariableStepPulseTimer(std::uint64_t stepNs);
    ~VariableStepPulseTimer() override;
    VariableStepPulseTimer(const VariableStepPulseTimer&) = delete;
    VariableStepPulseTimer& operator=(const VariableStepPulseTimer&) = delete;

    void start() override;
    // When the armed expiry has already passed on entry, returns the number
    // of steps passed since it and resumes on the next step boundary.
    std::int32_t wait() override;
    void stop() override;
    void setNextWakeup(std::uint64_t steps) override;

    int fd() const { return fd_; }

private:
    void armOnce(std::uint64_t expiryNs, bool absolute, const char* what);

    std::uint64_t period_;
    std::uint64_t stepLength_;
    int fd_ = -1;
    std::uint64_t lastReturn_;
    bool firstWait_ = false;
    std::uint64_t armedExpiry_ = 0;  // real-time clock, ns
};

}  // namespace vy::scheduler
