#pragma once
// Effective root ids for a short privileged section. The effective ids are
// process-wide, so every switch is serialised by one process-wide mutex: two
// threads interleaving their save/restore could otherwise leave the process
// with effective root ids.

#include <mutex>

#include <sys/types.h>

namespace vy::scheduler {

// Held by any code that changes effective or saved ids.
std::mutex& processIdsMutex();

class RootIdsScope {
public:
    // Takes the mutex, then effective group id 0, then effective user id 0.
    // Raises "Failed to become root group: ..." or "Failed to become root
    // user: ..." with the ids left as they were.
    RootIdsScope();
    // Restores the effective group id, then the effective user id.
    ~RootIdsScope();
    RootIdsScope(const RootIdsScope&) = delete;
    RootIdsScope& operator=(const RootIdsScope&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
    gid_t savedGid_;
    uid_t savedUid_;
};

}  // namespace vy::scheduler
