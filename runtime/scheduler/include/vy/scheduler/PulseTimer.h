#pragma once
// Periodic timerfd on the real-time clock.

#include <cstdint>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

// Process-wide: when on, pulse timers arm their first expiry one period
// (one step) from start instead of on an absolute multiple of the period.
void setRelativeTimer(bool on);
bool relativeTimer();

// First absolute expiry on the real-time clock for a period: a whole
// multiple of the period more than 2 ms after nowNs.
std::uint64_t firstDeadline(std::uint64_t nowNs, std::uint64_t periodNs);

class PulseTimer : public ITimer {
public:
    // Throws std::invalid_argument for a period of 0 ns and
    // std::runtime_error when the timerfd cannot be created.
    explicit PulseTimer(std::uint64_t periodNs);
    ~PulseTimer() override;
    PulseTimer(const PulseTimer&) = delete;
    PulseTimer& operator=(const PulseTimer&) = delete;

    void start() override;
    std::int32_t wait() override;
    // Disarms, then arms a 1 ns expiry so that a blocked wait returns. Never throws.
    void stop() override;

    int fd() const { return fd_; }

private:
    std::uint64_t period_;
    int fd_ = -1;
    std::uint64_t lastReturn_;
    bool firstWait_ = false;
};

}  // namespace vy::scheduler
