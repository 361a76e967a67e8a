#pragma once
// No pacing: every wait returns at once.

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

class FreeRunTimer : public ITimer {
public:
    void start() override {}
    std::int32_t wait() override { return 0; }
    void stop() override {}
};

}  // namespace vy::scheduler
