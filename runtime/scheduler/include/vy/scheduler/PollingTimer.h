#pragma once
// Busy polling of the monotonic clock on a fixed grid of periods.

#include <atomic>
#include <cstdint>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

// Ticks are released this long before each grid point.
extern const std::uint64_t kPollingWakeMarginNs;

class PollingTimer : public ITimer {
public:
    // Throws std::invalid_argument for a period of 0 ns.
    explicit PollingTimer(std::uint64_t periodNs);

    void start() override;
    std::int32_t wait() override;
    void stop() override {}

private:
    std::uint64_t period_;
    // Written by the waiting thread only.
    std::uint64_t nextDeadline_ = 0;
    bool startSeen_ = false;
    // Written by start before it sets the flag.
    std::atomic<std::uint64_t> startDeadline_{0};
    std::atomic<bool> started_{false};
};

}  // namespace vy::scheduler
