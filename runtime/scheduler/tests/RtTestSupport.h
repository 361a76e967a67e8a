#pragma once
// Helpers for the runner's tests: waiting on threads that block, errors
// raised, and the descriptor table.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <functional>
#include <thread>
#include <string>

#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"

namespace vy::scheduler::test {

inline bool isRoot() { return geteuid() == 0; }

inline pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

inline std::string threadComm(pid_t tid) {
    std::string name = vy::testing::proc::file(tid, "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Waits until the thread sleeps in the kernel (state S in /proc).
inline bool waitUntilBlocked(pid_t tid) {
    return vy::testing::waitFor([tid] { return vy::testing::proc::state(tid) == "S"; }, std::chrono::seconds(2),
                                std::chrono::milliseconds(1));
}

// Runs wait on a thread, then act() once that thread blocks in the kernel.
inline int waitThenAct(const std::function<int()>& wait, const std::function<void()>& act) {
    std::atomic<pid_t> tid{0};
    int result = -1;
    std::thread waiter([&] {
        tid = currentTid();
        result = wait();
    });
    // act() runs either way: it is what releases the waiter.
    if (vy::testing::waitFor([&] { return tid.load() != 0; })) {
        waitUntilBlocked(tid);
    }
    act();
    waiter.join();
    return result;
}

// Text of the runtime error fn raises, or "<nothing raised>".
inline std::string errorText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<nothing raised>";
}

// Call in a child only: fills the descriptor table up to at least fd, so
// that the next descriptor opened lies above it.
inline bool occupyDescriptorsBelow(int fd) {
    rlimit lim{4096, 4096};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
        return false;
    }
    for (int last = -1; last < fd;) {
        if ((last = dup(0)) < 0) {
            return false;
        }
    }
    return true;
}

inline int countOpenFds() { return static_cast<int>(vy::testing::proc::openDescriptors(getpid()).size()); }

}  // namespace vy::scheduler::test
