#pragma once
// POSIX thread with an explicit stack size, for the sub-rate and
// asynchronous-task threads. The owner joins it before destroying it.

#include <cstdint>
#include <functional>

#include <pthread.h>

namespace vy::scheduler {

class Thread {
public:
    // stackSize 0 keeps the default. Throws std::runtime_error("set stack size
    // failed") or "pthread create failed: ..." when the thread cannot start.
    Thread(std::function<void()> function, std::uint64_t stackSize);
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void join();

    pthread_t nativeHandle() const { return native_; }
    // Valid once the thread has started.
    pthread_t ownHandle() const { return own_; }

private:
    static void* trampoline(void* self);

    pthread_t native_{};
    pthread_t own_{};
    std::function<void()> start_;
};

}  // namespace vy::scheduler
