/*
 * Runs a function object on a POSIX thread, with a static trampoline bridging to the C entry
 * point.
 */
#include "vy/scheduler/Thread.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "ThreadStart.h"

namespace vy::scheduler {

Thread::Thread(std::function<void()> function, std::uint64_t stackSize) {
    // Must be set before the thread is created, because the trampoline calls it at once; the
    // captured this means the object must stay in place while the thread runs.
    start_ = [this, fn = std::move(function)] {
        own_ = pthread_self();
        fn();
    };
    native_ = startPosixThread(&Thread::trampoline, this, stackSize);
}

void* Thread::trampoline(void* self) {
    static_cast<Thread*>(self)->start_();
    return nullptr;
}

void Thread::join() { joinPosixThread(native_); }

}  // namespace vy::scheduler
