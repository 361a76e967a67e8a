#pragma once
// SyncChannel over an eventfd.

#include "vy/internal/UniqueFd.h"
#include "vy/scheduler/silsim/SyncChannel.h"

namespace vy::scheduler::silsim {

class EventfdSyncChannel : public SyncChannel {
public:
    EventfdSyncChannel(int fd, bool owns);
    EventfdSyncChannel(EventfdSyncChannel&& other) noexcept;
    EventfdSyncChannel& operator=(EventfdSyncChannel&& other) noexcept;
    EventfdSyncChannel(const EventfdSyncChannel&) = delete;
    EventfdSyncChannel& operator=(const EventfdSyncChannel&) = delete;
    ~EventfdSyncChannel() override;

    // Raises std::runtime_error on a poll or read failure, and when the
    // descriptor reports an error or hang-up.
    std::uint32_t wait() override;
    void signal() override;
    int fd() const override { return fd_; }
    bool owns() const { return static_cast<bool>(owned_); }

private:
    int fd_ = -1;
    vy::internal::UniqueFd owned_;  // fd_ when the channel owns it
};

}  // namespace vy::scheduler::silsim
