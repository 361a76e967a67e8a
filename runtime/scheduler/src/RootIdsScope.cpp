/*
 * Raises the effective ids to root for the lifetime of one object and puts the earlier ids back in
 * its destructor, holding one mutex throughout.
 */
#include "RootIdsScope.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace vy::scheduler {

std::mutex& processIdsMutex() {
    static std::mutex mutex;
    return mutex;
}

// lock_ is the first member, so the ids are read only once the mutex is held.
RootIdsScope::RootIdsScope() : lock_(processIdsMutex()), savedGid_(getegid()), savedUid_(geteuid()) {
    if (setegid(0) != 0) {
        throw std::runtime_error(std::string("Failed to become root group: ") + std::strerror(errno));
    }
    if (seteuid(0) != 0) {
        // A constructor that throws runs no destructor, so the group is restored here; that call
        // may overwrite errno, hence the copy.
        const int err = errno;
        (void)setegid(savedGid_);
        throw std::runtime_error(std::string("Failed to become root user: ") + std::strerror(err));
    }
}

RootIdsScope::~RootIdsScope() {
    (void)setegid(savedGid_);
    (void)seteuid(savedUid_);
}

}  // namespace vy::scheduler
