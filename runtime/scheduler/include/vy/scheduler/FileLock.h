#pragma once
// Exclusive lock on a lock file between processes, retried every 250 ms
// until a time-out.

#include <cstdint>

#include "vy/internal/UniqueFd.h"

namespace vy::scheduler {

class FileLock {
public:
    // Returns once the lock is held. Throws std::runtime_error("Unable to open
    // lock file") when the file cannot be opened, or the error number as an
    // int on an unexpected locking error or once the time-out has passed.
    FileLock(const char* path, std::uint32_t timeoutSeconds);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    int spins() const { return spins_; }

private:
    vy::internal::UniqueFd fd_;
    int spins_ = 0;
};

}  // namespace vy::scheduler
