#pragma once
// Runs one service's heartbeats and background work, one item at a time, on
// the service manager's shared thread pool.

#include <functional>

namespace vy::scheduler {

class WorkDispatcher {
public:
    // Queues the work behind everything already offered; dropped while disabled.
    virtual void assignWork(std::function<void()> work) = 0;

    // Queues one heartbeat. A regular heartbeat (last false) is skipped while
    // the previous regular one is still queued or running; a last heartbeat is
    // always queued. done runs after the heartbeat returns normally.
    virtual void dispatchHeartbeatWork(bool last, std::function<void()> done) = 0;

    virtual void enableWork() = 0;
    virtual bool isWorkDisabled() const = 0;
    virtual void setWorkDisabled(bool disabled) = 0;

    // Last in the table: services built against this interface rely on the slot order.
    virtual ~WorkDispatcher() = default;
};

}  // namespace vy::scheduler
