#pragma once
// The one timer that paces a model's base rate, and the statistics record
// every timer carries.

#include <cstdint>
#include <limits>

namespace vy::scheduler {

struct TimingStats {
    std::uint64_t average = 0;  // 0 means "no sample yet"
    std::uint64_t minimum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t maximum = 0;
    std::uint64_t last = 0;
    double minimumTime = -1.0;
    double maximumTime = -1.0;

    void addSample(std::uint64_t x, double time = -1.0) {
        if (x < minimum) {
            minimum = x;
            minimumTime = time;
        }
        if (x > maximum) {
            maximum = x;
            maximumTime = time;
        }
        average = average == 0 ? x : (average * 127 + x) >> 7;
        last = x;
    }
};

class ITimer {
public:
    virtual ~ITimer() = default;
    virtual void start() = 0;
    // Blocks until the next tick; returns the number of base periods missed.
    virtual std::int32_t wait() = 0;
    virtual void stop() = 0;
    virtual void setNextWakeup(std::uint64_t /*steps*/) {}

    TimingStats stats;
};

}  // namespace vy::scheduler
