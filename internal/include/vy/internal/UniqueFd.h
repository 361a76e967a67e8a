#pragma once
// Owners of file descriptors: a descriptor is closed exactly once, by the
// object that holds it, on every path out of a scope.
//
//     vy::internal::Pipe pipe;
//     if (int err = vy::internal::openPipe(pipe)) return err;  // nothing to close
//     ... fork; the parent keeps pipe.readEnd, pipe.writeEnd.reset() ...

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vy::internal {

// A move-only owner of one descriptor; -1 when it holds none.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes over fd (which may be -1).
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the caller owns it now.
    [[nodiscard]] int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the held descriptor (if any) and takes over fd. Only
    // async-signal-safe calls, so a forked child may use it. A close that
    // fails is not retried: on Linux the descriptor is gone either way.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0 && fd_ != fd) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Both ends of a pipe.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

// Opens a pipe with pipe2(flags) into pipe (whose old ends are closed).
// Returns 0, or the errno of pipe2 with pipe left empty.
[[nodiscard]] inline int openPipe(Pipe& pipe, int flags = O_CLOEXEC) noexcept {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, flags) != 0) {
        int err = errno;
        pipe.readEnd.reset();
        pipe.writeEnd.reset();
        return err;
    }
    pipe.readEnd.reset(fds[0]);
    pipe.writeEnd.reset(fds[1]);
    return 0;
}

}  // namespace vy::internal
