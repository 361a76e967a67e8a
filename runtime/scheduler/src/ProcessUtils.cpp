/*
 * Collects the process and thread services of the scheduler: policies and priorities, signal
 * masks, thread names, the switch to the service account, and lookups in the password database,
 * /proc and the network interfaces. The functions that set a policy all end in setSchedulingOf,
 * which may first check that root ids can be had. Failures to set scheduling, priority, affinity
 * or ids throw, while failures to block signals or name a thread are only logged, so a thread can
 * go on without them.
 */
#include "vy/scheduler/ProcessUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RootIdsScope.h"
#include "Scheduling.h"
#include "vy/scheduler/Logger.h"
#include "vy/scheduler/Thread.h"

namespace vy::scheduler {
namespace {

void* g_processContext = nullptr;

const char* errorName(int code) {
    switch (code) {
    case ESRCH: return "ESRCH";
    case EINVAL: return "EINVAL";
    case EPERM: return "EPERM";
    default: return "UNKNOWN";
    }
}

const char* policyName(int policy) {
    switch (policy) {
    case SCHED_FIFO: return "SCHED_FIFO";
    case SCHED_RR: return "SCHED_RR";
    default: return "SCHED_OTHER";
    }
}

// Reads errno when called, so it has to come directly after the failed call, before anything else
// can overwrite the value.
std::string errnoText(const char* prefix) { return std::string(prefix) + std::strerror(errno); }

// The strings of the entry live in the local buffer, so the directory is copied into the returned
// string before the buffer goes. An unknown user or a failed lookup gives an empty string.
std::string homeOf(const char* user) {
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user, &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

namespace {

// The pthread calls return their error code instead of setting errno, hence the use of rc in the
// messages. An exception from the check of the root ids leaves before the thread's scheduling is
// changed.
int setSchedulingOf(pthread_t thread, int policy, int priority, bool checkRootIds) {
    if (checkRootIds && (policy == SCHED_FIFO || policy == SCHED_RR)) {
        // Only checks that real-time privileges can be had; the calls below
        // run with the caller's ids.
        RootIdsScope check;
    }
    int current = 0;
    sched_param param{};
    int rc = pthread_getschedparam(thread, &current, &param);
    if (rc != 0) {
        throw std::runtime_error(std::string("pthtread_setschedparam failed with ") + errorName(rc) + "(" +
                                 std::to_string(rc) + ") in setScheduling, uid=" + std::to_string(getuid()) +
                                 ", sched=" + policyName(policy) + ", prio=" + std::to_string(priority));
    }
    param.sched_priority = priority;
    rc = pthread_setschedparam(thread, policy, &param);
    if (rc != 0) {
        throw std::runtime_error("pthtread_setschedparam failed with code " + std::to_string(rc) + " in setScheduling");
    }
    return 0;
}

}  // namespace

int setScheduling(pthread_t thread, int policy, int priority) {
    return setSchedulingOf(thread, policy, priority, true);
}

// Applies to the calling thread. SCHED_OTHER ignores the requested priority, as Linux accepts only
// 0 for it, and an unknown policy name leaves the scheduling unchanged without an error. Pass
// false for checkRootIds when the check has already been made.
void setSchedulingChecked(const std::string& policy, int priority, bool checkRootIds) {
    if (policy == "SCHED_FIFO") {
        setSchedulingOf(pthread_self(), SCHED_FIFO, priority, checkRootIds);
    } else if (policy == "SCHED_RR") {
        setSchedulingOf(pthread_self(), SCHED_RR, priority, checkRootIds);
    } else if (policy == "SCHED_OTHER") {
        setSchedulingOf(pthread_self(), SCHED_OTHER, 0, checkRootIds);
    }
}

void setScheduling(const std::string& policy, int priority) { setSchedulingChecked(policy, priority, true); }

// Hands the failure back as a value, so that one thread can make the check and another can rethrow
// the error, as baseRateLoop does with its stored one. Null means that the check succeeded.
std::exception_ptr probeRealTimeIds() {
    try {
        RootIdsScope check;
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Returns true just for the two real-time policies, whose limits come from the system. SCHED_OTHER
// sets both limits to 0 yet returns false; an unknown name returns false and leaves them
// untouched, so callers must initialize them.
bool priorityRange(const std::string& policy, int& lowest, int& highest) {
    int number = 0;
    if (policy == "SCHED_FIFO") {
        number = SCHED_FIFO;
    } else if (policy == "SCHED_RR") {
        number = SCHED_RR;
    } else if (policy == "SCHED_OTHER") {
        // Applied with priority 0 whatever the task asks for.
        lowest = highest = 0;
        return false;
    } else {
        return false;
    }
    lowest = sched_get_priority_min(number);
    highest = sched_get_priority_max(number);
    return true;
}

int setFifoScheduling(int priority) { return setScheduling(pthread_self(), SCHED_FIFO, priority); }

int setFifoScheduling(Thread& thread, int priority) {
    return setScheduling(thread.nativeHandle(), SCHED_FIFO, priority);
}

int setRoundRobinScheduling(int priority) { return setScheduling(pthread_self(), SCHED_RR, priority); }

int setRoundRobinScheduling(Thread& thread, int priority) {
    return setScheduling(thread.nativeHandle(), SCHED_RR, priority);
}

// Changes the priority alone and keeps the thread's current policy, so the value must lie in the
// range of that policy.
int setPriority(pthread_t thread, int priority) {
    const int rc = pthread_setschedprio(thread, priority);
    if (rc != 0) {
        throw std::runtime_error(std::string("pthtread_setschedprio failed with code ") + errorName(rc) + "(" +
                                 std::to_string(rc) + ") in setPriority");
    }
    return 0;
}

int setPriority(int priority) { return setPriority(pthread_self(), priority); }

int setPriority(Thread& thread, int priority) { return setPriority(thread.nativeHandle(), priority); }

// Affects the calling thread and the threads it creates afterwards, which inherit the mask.
// SIGKILL and SIGSTOP cannot be blocked.
void blockAllSignals() {
    sigset_t all;
    sigfillset(&all);
    const int rc = pthread_sigmask(SIG_SETMASK, &all, nullptr);
    if (rc != 0) {
        const std::string text = std::string("Blocking signals failed: ") + std::strerror(rc);
        Logger::log(0, text.c_str(), SeverityLevel::error);
    }
}

void setThreadName(pthread_t thread, const std::string& name) {
    // Linux allows 15 characters plus the terminating NUL and rejects longer names outright. A
    // name of 15 passes whole, one of 20 is cut to its first 14.
    const std::string shortName = name.size() > 15 ? name.substr(0, 14) : name;
    if (thread == 0) {
        const std::string text = "No thread ID for thread:" + name;
        Logger::log(0, text.c_str(), SeverityLevel::trace);
        return;
    }
    if (pthread_setname_np(thread, shortName.c_str()) != 0) {
        const std::string text = "Setting thread Name : " + shortName + " failed";
        Logger::log(0, text.c_str(), SeverityLevel::warning);
    }
}

void setThreadName(const std::string& name) { setThreadName(pthread_self(), name); }

void setThreadName(Thread& thread, const std::string& name) { setThreadName(thread.nativeHandle(), name); }

int pinToCpuZero() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    // Process id 0 means the calling thread, not the whole process; threads it creates later
    // inherit the setting.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        throw std::runtime_error(errnoText("sched_setaffinity failed:"));
    }
    return 0;
}

std::string appDirectory() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) {
        Logger::log(0, "Unable to read /proc/self/exe to get app directory.", SeverityLevel::error);
        return {};
    }
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // The slash itself is dropped: /opt/app/run gives /opt/app, and a program directly in the root
    // directory gives an empty string.
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// Tries the service account first, then the password entry of the real user id, then HOME. The
// result is empty if none of them yields a directory.
std::string serviceAccountHome() {
    std::string home = homeOf(kServiceAccount);
    if (!home.empty()) {
        return home;
    }
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    const char* env = std::getenv("HOME");
    return env ? env : "";
}

// Changes the effective and saved ids and leaves the real ones as they are. It returns the
// previous umask, so that the caller can restore it.
mode_t becomeServiceAccount() {
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(kServiceAccount, &entry, buf.data(), buf.size(), &found) != 0 || !found) {
        throw std::runtime_error("Failed to get password entry for user dvok");
    }
    {
        std::lock_guard<std::mutex> lock(processIdsMutex());
        // The group must change first: once the user id is no longer root, the process may lack
        // the right to set its group. The lock spans both calls, so that no other holder of the
        // mutex sees a half-made switch.
        if (setresgid(static_cast<gid_t>(-1), found->pw_gid, found->pw_gid) != 0) {
            throw std::runtime_error(errnoText("Failed to set group id: "));
        }
        if (setresuid(static_cast<uid_t>(-1), found->pw_uid, found->pw_uid) != 0) {
            throw std::runtime_error(errnoText("Failed to set user id: "));
        }
    }
    return umask(022);
}

// Expects the convention of a negated errno: -EINVAL throws with the text for EINVAL, while zero
// and positive codes pass.
void checkResult(int code, unsigned value, const std::string& what) {
    if (code < 0) {
        throw std::runtime_error(what + ": " + std::to_string(value) + ": " + std::strerror(-code));
    }
}

// Returns the first match in directory order, or -1 if there is none. The pattern may match
// anywhere in the program text, so a short one can hit an unrelated process.
std::int32_t findProcessByCommand(const std::string& pattern) {
    DIR* proc = opendir("/proc");
    if (!proc) {
        throw std::runtime_error(errnoText("can't open /proc: "));
    }
    while (dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        // Process directories have names made of digits alone; other entries of /proc are skipped.
        if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) {
            continue;
        }
        const long pid = std::strtol(name, nullptr, 10);
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
        FILE* file = std::fopen(path, "r");
        // A process can end between the directory read and this open, so a missing file is no
        // error.
        if (!file) {
            continue;
        }
        char line[512] = {0};
        const bool read = std::fgets(line, sizeof line, file) != nullptr;
        std::fclose(file);
        // fgets stops at a line end only; the program is the text before the first NUL.
        if (read && std::strstr(line, pattern.c_str()) != nullptr) {
            closedir(proc);
            return static_cast<std::int32_t>(pid);
        }
    }
    closedir(proc);
    return -1;
}

namespace {

// The result points into the list and is valid only until freeifaddrs, so callers must finish with
// it first. Addresses are compared as text, so one written with leading zeros does not match.
const ifaddrs* findInterface(const ifaddrs* list, const std::string& ipv4) {
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface may have no address at all, and those without a broadcast address are
        // passed over too, which also holds for hasLocalAddress.
        if (!it->ifa_addr || !it->ifa_broadaddr || it->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && ipv4 == text) {
            return it;
        }
    }
    return nullptr;
}

}  // namespace

std::string broadcastAddressOf(const std::string& ipv4) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::string result;
    if (const ifaddrs* found = findInterface(list, ipv4)) {
        char text[INET_ADDRSTRLEN] = {0};
        const auto* in = reinterpret_cast<const sockaddr_in*>(found->ifa_broadaddr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) {
            result = text;
        }
    }
    freeifaddrs(list);
    return result;
}

bool hasLocalAddress(const std::string& ipv4) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    const bool found = findInterface(list, ipv4) != nullptr;
    freeifaddrs(list);
    return found;
}

// Logs the outermost message first and each cause one space deeper: a failure to set up the
// base-rate thread appears at depth 0, its reason at depth 1. The recursion ends when
// rethrow_if_nested finds nothing to throw.
void logExceptionChain(const std::exception& e, int depth) {
    const std::string text =
        std::string(static_cast<std::size_t>(depth < 0 ? 0 : depth), ' ') + "exception: " + e.what();
    Logger::log(0, text.c_str(), SeverityLevel::error);
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& nested) {
        logExceptionChain(nested, depth + 1);
    } catch (...) {
        // A nested exception of another type carries no text to log.
    }
}

// Keeps just the pointer; the caller still owns the object and must keep it alive while others
// fetch it.
void setProcessContext(void* context) { g_processContext = context; }

void* processContext() { return g_processContext; }

}  // namespace vy::scheduler
