#pragma once
// The base rate advances when its event is notified.

#include "vy/scheduler/EventFd.h"
#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

class InterruptTimer : public ITimer {
public:
    InterruptTimer() = default;

    void start() override {}
    std::int32_t wait() override { return event_.waitEvent(-1); }
    void stop() override { event_.notify(); }

    int connectionId() const { return event_.connectionId(); }
    EventFd& event() { return event_; }

private:
    EventFd event_;
};

}  // namespace vy::scheduler
