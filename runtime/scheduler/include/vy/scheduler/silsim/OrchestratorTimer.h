#pragma once
// ITimer paced by a go channel.

#include <atomic>
#include <memory>

#include "vy/scheduler/ITimer.h"
#include "vy/scheduler/silsim/SyncChannel.h"

namespace vy::scheduler::silsim {

class OrchestratorTimer : public ITimer {
public:
    explicit OrchestratorTimer(std::unique_ptr<SyncChannel> channel);

    void start() override {}
    // Waits on the channel unless stopped; always returns 0.
    std::int32_t wait() override;
    // Sets the stopped flag, then signals the channel to release a waiter.
    void stop() override;

private:
    std::unique_ptr<SyncChannel> channel_;
    std::atomic<bool> stopped_{false};
};

}  // namespace vy::scheduler::silsim
