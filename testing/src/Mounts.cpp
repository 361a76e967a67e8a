/*
 * Changes the mounts of the calling process and fills file systems. Each step returns 0 on success
 * and otherwise prints the reason to stderr. A mount step that fails returns kMountsNotPermitted
 * whatever the errno, while filling returns 1. privateMounts has to come first, or the later
 * mounts land in the namespace the process started in.
 */
#include "vy/testing/Mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <vector>

namespace vy::testing {

int privateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        std::cerr << "unshare(CLONE_NEWNS): " << std::strerror(errno) << std::endl;
        return kMountsNotPermitted;
    }
    // A new namespace keeps the propagation of the old one, so under a shared / later mounts would
    // still spread. MS_REC includes the mounts below /.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::cerr << "make-rprivate: " << std::strerror(errno) << std::endl;
        return kMountsNotPermitted;
    }
    return 0;
}

int mountTmpfs(const std::string& dir, const std::string& size) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        std::cerr << "mount tmpfs: " << std::strerror(errno) << std::endl;
        return kMountsNotPermitted;
    }
    return 0;
}

int makeReadOnly(const std::string& dir) {
    // Binding dir onto itself makes it a mount of its own, whose flags can change alone. The first
    // call ignores a read-only flag, hence the remount.
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        std::cerr << "read-only bind mount: " << std::strerror(errno) << std::endl;
        return kMountsNotPermitted;
    }
    return 0;
}

int fillFileSystem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "open " << path << ": " << std::strerror(errno) << std::endl;
        return 1;
    }
    const std::vector<char> block(4096, 'f');
    int err = 0;
    // A nearly full file system may cut a write short before it refuses one, so only a negative
    // result ends the loop.
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < 0) {
            err = errno;
            break;
        }
    }
    ::close(fd);
    if (err != ENOSPC) {
        std::cerr << "filling " << path << ": " << std::strerror(err) << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace vy::testing
