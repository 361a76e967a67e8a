#pragma once
// Creation and join of the runner's POSIX threads.

#include <cstdint>

#include <pthread.h>

namespace vy::scheduler {

// Raises "set stack size failed" or "pthread create failed: <text>".
pthread_t startPosixThread(void* (*entry)(void*), void* arg, std::uint64_t stackSize);
// Raises "pthread join failed: <text>".
void joinPosixThread(pthread_t thread);

}  // namespace vy::scheduler
