#pragma once
// The base-rate thread: optionally locks the process's memory and pins itself
// to the first isolated CPU before it runs its function.

#include <cstdint>
#include <exception>
#include <functional>

#include <pthread.h>

namespace vy::scheduler {

// Whether isolation locks the process's current pages. A model run leaves
// it out and locks once every one of its threads exists, current and future
// pages together, so what is locked does not depend on thread timing.
enum class MemoryLock { Current, None };

// Takes effective root ids for the time of the memory lock and the CPU
// binding, then restores them. Raises std::runtime_error on a failure to take
// root ids or to lock memory; a failed binding is only logged.
void isolateCurrentThread(MemoryLock lock = MemoryLock::Current);

class IsolatedThread {
public:
    // When isolation fails, the error is logged, the function does not run
    // and startError() holds the error once the thread has been joined.
    IsolatedThread(std::function<void()> function, bool isolate, std::uint64_t stackSize,
                   MemoryLock lock = MemoryLock::Current);
    IsolatedThread(const IsolatedThread&) = delete;
    IsolatedThread& operator=(const IsolatedThread&) = delete;

    void join();

    pthread_t nativeHandle() const { return native_; }
    pthread_t ownHandle() const { return own_; }
    std::exception_ptr startError() const { return startError_; }

private:
    static void* trampoline(void* self);

    pthread_t native_{};
    pthread_t own_{};
    std::function<void()> start_;
    std::exception_ptr startError_;
};

}  // namespace vy::scheduler
