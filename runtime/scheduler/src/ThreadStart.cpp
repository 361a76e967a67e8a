/*
 * Wraps creation and joining of POSIX threads, turning error codes into exceptions. The attribute
 * object is destroyed on each path before a throw or return.
 */
#include "ThreadStart.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vy::scheduler {

pthread_t startPosixThread(void* (*entry)(void*), void* arg, std::uint64_t stackSize) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size of 0 keeps the platform's default stack; a size the system rejects raises before any
    // thread exists.
    if (stackSize != 0 && pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize)) != 0) {
        pthread_attr_destroy(&attr);
        throw std::runtime_error("set stack size failed");
    }
    pthread_t thread{};
    const int rc = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    // pthread calls return their error code and do not promise to set errno, so the text is built
    // from rc.
    if (rc != 0) {
        throw std::runtime_error(std::string("pthread create failed: ") + std::strerror(rc));
    }
    return thread;
}

void joinPosixThread(pthread_t thread) {
    const int rc = pthread_join(thread, nullptr);
    if (rc != 0) {
        throw std::runtime_error(std::string("pthread join failed: ") + std::strerror(rc));
    }
}

}  // namespace vy::scheduler
