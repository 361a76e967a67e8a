#include "vy/scheduler/IsolatedThread.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sched.h>
#include <sys/mman.h>

#include "RootIdsScope.h"
#include "ThreadStart.h"
#include "vy/scheduler/Logger.h"

namespace vy::scheduler {
namespace {

constexpr const char* kIsolatedCpus = "/sys/devices/system/cpu/isolated";

// The kernel writes a list such as "2-3,6": the number at its start is the first CPU.
int firstIsolatedCpu() {
    std::ifstream in(kIsolatedCpus);
    if (!in) {
        return 0;
    }
    std::string line;
    std::getline(in, line);
    return std::atoi(line.c_str());
}

}  // namespace

void isolateCurrentThread(MemoryLock lock) {
    RootIdsScope root;  // ids are restored on every path out
    if (lock == MemoryLock::Current) {
        const int rc = mlockall(MCL_CURRENT);
        if (rc != 0) {
            throw std::runtime_error("mlockall failed, returning " + std::to_string(rc));
        }
    }
    const int cpu = firstIsolatedCpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0 && cpu < CPU_SETSIZE) {
        CPU_SET(cpu, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        const std::string text = "Running the base rate on CPU " + std::to_string(cpu) + " failed";
        Logger::log(0, text.c_str(), SeverityLevel::warning);
    }
}

IsolatedThread::IsolatedThread(std::function<void()> function, bool isolate, std::uint64_t stackSize, MemoryLock lock) {
    start_ = [this, isolate, lock, fn = std::move(function)] {
        if (isolate) {
            try {
                isolateCurrentThread(lock);
            } catch (const std::exception& e) {
                // Raised before the caller's function runs: report it to the
                // owner instead of ending the process.
                Logger::log(0, e.what(), SeverityLevel::error);
                startError_ = std::current_exception();
                own_ = pthread_self();
                return;
            }
        }
        own_ = pthread_self();
        fn();
    };
    native_ = startPosixThread(&IsolatedThread::trampoline, this, stackSize);
}

void* IsolatedThread::trampoline(void* self) {
    static_cast<IsolatedThread*>(self)->start_();
    return nullptr;
}

void IsolatedThread::join() { joinPosixThread(native_); }

}  // namespace vy::scheduler
