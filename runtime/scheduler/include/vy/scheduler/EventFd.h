#pragma once
// Owning handle of one Linux eventfd with a counting wait.

#include <cstdint>

#include "vy/internal/UniqueFd.h"

namespace vy::scheduler {

class EventFd {
public:
    // Throws std::runtime_error when the eventfd cannot be created.
    EventFd();
    ~EventFd();
    EventFd(EventFd&& other) noexcept = default;
    EventFd& operator=(EventFd&& other) noexcept = default;
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    void notify();

    // Blocks until the event (or otherFd, when >= 0) is readable. Returns the
    // notifications beyond the awaited one: the full count when some were
    // already pending, count - 1 after blocking, 0 when only otherFd woke us
    // while blocked, 1 when otherFd was already readable on entry.
    std::int32_t waitEvent(int otherFd = -1);

    int connectionId() const { return 0; }
    int fd() const;

private:
    vy::internal::UniqueFd fd_;
};

}  // namespace vy::scheduler
