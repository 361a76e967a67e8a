/*
 * Holds an exclusive lock on a file for the lifetime of the object, retrying every 250 ms until
 * the timeout.
 */
#include "vy/scheduler/FileLock.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "vy/scheduler/Logger.h"

namespace vy::scheduler {
namespace {

void sleepFully(long ns) {
    timespec rest{ns / 1000000000L, ns % 1000000000L};
    // nanosleep writes the unslept time back into rest, so a signal does not shorten the pause.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace

FileLock::FileLock(const char* path, std::uint32_t timeoutSeconds) {
    fd_.reset(::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd_) {
        throw std::runtime_error("Unable to open lock file");
    }
    spins_ = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto timeout = std::chrono::seconds(timeoutSeconds);
    for (;;) {
        // Length 0 covers the file from the current offset to its end, however far it grows.
        if (::lockf(fd_.get(), F_TLOCK, 0) == 0) {
            return;
        }
        // Saved at once because later calls may change errno.
        const int err = errno;
        ++spins_;
        if ((err != EAGAIN && err != EACCES) || std::chrono::steady_clock::now() - start > timeout) {
            // The exception is a plain int holding the errno value, so callers must catch int.
            throw err;
        }
        sleepFully(250000000L);
    }
}

FileLock::~FileLock() {
    ::lockf(fd_.get(), F_ULOCK, 0);
    fd_.reset();
    const std::string text = "File lock released, spins = " + std::to_string(spins_);
    Logger::log(0, text.c_str(), SeverityLevel::debug);
}

}  // namespace vy::scheduler
