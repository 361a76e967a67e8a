#pragma once
// Busy polling of a predicate supplied by the generated model.

#include <atomic>
#include <functional>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

class ExtPollTimer : public ITimer {
public:
    explicit ExtPollTimer(std::function<bool()> poll);

    void start() override {}
    // Spins until the predicate returns true or stop was called; an empty
    // predicate raises std::bad_function_call.
    std::int32_t wait() override;
    void stop() override;

private:
    std::function<bool()> poll_;
    std::atomic<bool> stop_{false};
};

}  // namespace vy::scheduler
