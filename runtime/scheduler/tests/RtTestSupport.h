#pragma once
// Helpers for the runner's tests: privileged set-ups in child processes
// (private mount namespaces, dropped ids) and reading thread state back.

#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <thread>
#include <string>

#include "vy/testing/Process.h"

namespace vy::scheduler::testsupport {

inline bool isRoot() { return geteuid() == 0; }

// Call in a child only: gives it its own mount table, unseen by the machine.
inline bool enterPrivateMounts() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool bindOver(const std::string& source, const std::string& target) {
    return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The unprivileged user of the test machines.
inline bool dropToNobody() {
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0;
}

inline pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

inline std::string threadComm(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Waits until the thread sleeps in the kernel (state S in /proc).
inline bool waitUntilBlocked(pid_t tid) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') {
            return true;
        }
        usleep(1000);
    }
    return false;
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

inline int countOpenFds() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(dir);
    }
    return count - 1;  // the folder's own descriptor
}

}  // namespace vy::scheduler::testsupport
