#pragma once
// Go channel of a task in orchestrated timing: an outside orchestrator
// releases the task by signalling it.

#include <cstdint>
#include <memory>

namespace vy::scheduler::silsim {

class SyncChannel {
public:
    virtual ~SyncChannel() = default;
    // Blocks until signalled; returns the number of signals consumed.
    virtual std::uint32_t wait() = 0;
    virtual void signal() = 0;
    virtual int fd() const = 0;
};

// The go channel of a task from "SILSIM_GO_FD_<taskId>". The descriptor stays
// the orchestrator's. Throws std::runtime_error naming the variable when it is
// unset, not a decimal descriptor number, or not an open descriptor.
std::unique_ptr<SyncChannel> openGoChannel(std::uint32_t taskId);

}  // namespace vy::scheduler::silsim
