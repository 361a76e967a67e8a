#pragma once
// Process-level helpers for real-time execution on Linux: scheduling, signal
// masks, thread names, CPU pinning, the service account, process and
// interface look-ups, and logging of exception chains.

#include <cstdint>
#include <exception>
#include <string>

#include <pthread.h>
#include <sys/types.h>

namespace vy::scheduler {

class Thread;

inline constexpr const char* kServiceAccount = "dvok";

// FIFO and RR first check that effective root ids can be taken. Returns 0;
// failures raise std::runtime_error.
int setScheduling(pthread_t thread, int policy, int priority);
// Calling thread: "SCHED_FIFO", "SCHED_RR", "SCHED_OTHER" (priority 0);
// any other text does nothing.
void setScheduling(const std::string& policy, int priority);

int setFifoScheduling(int priority);
int setFifoScheduling(Thread& thread, int priority);
int setRoundRobinScheduling(int priority);
int setRoundRobinScheduling(Thread& thread, int priority);

int setPriority(pthread_t thread, int priority);
int setPriority(int priority);
int setPriority(Thread& thread, int priority);

void blockAllSignals();

// Names longer than 15 characters are cut to 14.
void setThreadName(pthread_t thread, const std::string& name);
void setThreadName(const std::string& name);
void setThreadName(Thread& thread, const std::string& name);

int pinToCpuZero();

// Folder of the running executable, "" when /proc/self/exe cannot be read.
std::string appDirectory();

// Home folder of the service account; without such an account, the home
// folder of the real user (from the user database, else "HOME").
std::string serviceAccountHome();

// Switches the effective and saved ids to the service account and sets the
// file-creation mask to 022; returns the previous mask.
mode_t becomeServiceAccount();

void checkResult(int code, unsigned value, const std::string& what);

// Process id of the first process whose program (first command-line word)
// contains pattern, or -1.
std::int32_t findProcessByCommand(const std::string& pattern);

std::string broadcastAddressOf(const std::string& ipv4);
bool hasLocalAddress(const std::string& ipv4);

void logExceptionChain(const std::exception& e, int depth = 0);

void setProcessContext(void* context);
void* processContext();

}  // namespace vy::scheduler
