/*
 * Paces a model through a sync channel and reports no overruns; stop sets its flag before
 * signalling, so later waits skip the channel.
 */
#include "vy/scheduler/silsim/OrchestratorTimer.h"

namespace vy::scheduler::silsim {

OrchestratorTimer::OrchestratorTimer(std::unique_ptr<SyncChannel> channel) : channel_(std::move(channel)) {}

std::int32_t OrchestratorTimer::wait() {
    if (!stopped_.load()) {
        (void)channel_->wait();
    }
    return 0;
}

void OrchestratorTimer::stop() {
    stopped_.exchange(true);
    channel_->signal();
}

}  // namespace vy::scheduler::silsim
