/*
 * Keeps what the daemon knows of its applications and signals their processes. ProcessTable holds
 * four maps under one mutex: state, pid and process handle by name, and name by pid. RecordLaunch
 * fills them for a new process, and Transition later moves the state only if the caller's handle
 * is still the recorded one. ProcessSignals works on such a handle without touching the table, so
 * a caller gets it from GetProcess, signals it and then records the result.
 */
#include "ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Configuration.h"

namespace vy::daemon {

std::int32_t ProcessTable::GetState(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = stateByName_.find(name);
    // An unknown name reads as 6, StateAbsent, and is not added to the map.
    return it == stateByName_.end() ? 6 : it->second;
}

void ProcessTable::SetState(const std::string& name, std::int32_t state) {
    std::lock_guard<std::mutex> lock(mutex_);
    stateByName_[name] = state;
}

std::int32_t ProcessTable::GetPid(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pidByName_.find(name);
    return it == pidByName_.end() ? 0 : it->second;
}

// The caller must hold mutex_, which is not recursive. A pid belongs to one name: if "a" had 120
// and "b" now gets 120, the system has reused the id, so "a" drops to pid 0 and loses its handle,
// but keeps its state.
void ProcessTable::SetPidLocked(const std::string& name, std::int32_t pid) {
    auto owner = nameByPid_.find(pid);
    if (owner != nameByPid_.end() && owner->second != name) {
        pidByName_[owner->second] = 0;
        handleByName_.erase(owner->second);
    }
    pidByName_[name] = pid;
    nameByPid_[pid] = name;
}

void ProcessTable::SetPid(const std::string& name, std::int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    SetPidLocked(name, pid);
}

void ProcessTable::Remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    stateByName_.erase(name);
    auto it = pidByName_.find(name);
    if (it != pidByName_.end()) {
        auto owner = nameByPid_.find(it->second);
        // The pid may have passed to another name since; that name's entry must stay.
        if (owner != nameByPid_.end() && owner->second == name) nameByPid_.erase(owner);
        pidByName_.erase(it);
    }
    handleByName_.erase(name);
}

bool ProcessTable::Contains(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return stateByName_.count(name) != 0;
}

std::string ProcessTable::NameOfPid(std::int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nameByPid_.find(pid);
    return it == nameByPid_.end() ? std::string() : it->second;
}

std::map<std::string, std::int32_t> ProcessTable::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stateByName_;
}

void ProcessTable::RecordLaunch(const std::string& name, std::shared_ptr<ProcessHandle> handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pid has to be read before the handle is moved into the map on the next line.
    SetPidLocked(name, handle ? handle->pid() : 0);
    handleByName_[name] = std::move(handle);
    stateByName_[name] = 1;
}

bool ProcessTable::Transition(const std::string& name, std::initializer_list<std::int32_t> from, std::int32_t to,
                              const ProcessHandle* process) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto state = stateByName_.find(name);
    if (state == stateByName_.end() || std::find(from.begin(), from.end(), state->second) == from.end()) return false;
    auto handle = handleByName_.find(name);
    const ProcessHandle* held = handle == handleByName_.end() ? nullptr : handle->second.get();
    // Handles are compared by address, so the caller should keep its shared_ptr until this
    // returns; otherwise a new handle could get the same address. A null process matches a name
    // without a handle.
    if (held != process) return false;
    state->second = to;
    if (to == 5 && handle != handleByName_.end()) handleByName_.erase(handle);
    return true;
}

// The returned shared_ptr keeps the pidfd open even if the table drops the handle meanwhile.
std::shared_ptr<ProcessHandle> ProcessTable::GetProcess(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handleByName_.find(name);
    return it == handleByName_.end() ? nullptr : it->second;
}

int SystemPidfdOpen(pid_t pid, unsigned flags) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags)); }

bool CheckProcessHandles(PidfdOpen open) {
    // The daemon's own pid surely exists, so the probe cannot fail for want of a process. The
    // descriptor is closed on return.
    vy::internal::UniqueFd own(open(::getpid(), 0));
    if (own) return true;
    // Saved first, as logging may change errno.
    const int error = errno;
    DaemonLogger().LogError() << "No application can be launched: this kernel gives no process handles (pidfd_open: "
                              << std::strerror(error) << "). The daemon needs Linux 5.3 or later.";
    return false;
}

namespace {

bool sendSignal(const ProcessHandle* process, int sig, int& error) {
    // A missing handle gives ESRCH, the same answer as a process that has ended.
    if (!process || process->pidfd() < 0) {
        error = ESRCH;
        return false;
    }
    if (::syscall(SYS_pidfd_send_signal, process->pidfd(), sig, nullptr, 0) == 0) {
        error = 0;
        return true;
    }
    error = errno;
    return false;
}

}  // namespace

// A graceful stop returns once SIGTERM is sent, without waiting for the end; only the forced one
// waits.
bool ProcessSignals::Terminate(const ProcessHandle* process, bool graceful, int& error) const {
    if (graceful) return sendSignal(process, SIGTERM, error);
    if (!sendSignal(process, SIGKILL, error)) return false;
    // The pidfd turns readable when the process has ended.
    const auto deadline = std::chrono::steady_clock::now() + killWait_;
    pollfd pfd{process->pidfd(), POLLIN, 0};
    while (true) {
        // Rounding up turns 0.4 ms left into 1 ms, so poll sleeps instead of spinning on 0. A
        // passed deadline is raised to 0, because poll takes a negative time-out as no limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int n = ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) {
            error = errno;
            return false;
        }
        // Reached only after a poll with time-out 0, so an end right at the deadline still counts
        // as success.
        if (n == 0 && left.count() <= 0) {
            error = ETIMEDOUT;
            return false;
        }
    }
}

bool ProcessSignals::Suspend(const ProcessHandle* process, int& error) const {
    return sendSignal(process, SIGSTOP, error);
}

bool ProcessSignals::Continue(const ProcessHandle* process, int& error) const {
    return sendSignal(process, SIGCONT, error);
}

bool ProcessSignals::IsAlive(const ProcessHandle* process, int& error) const {
    if (!process || process->pidfd() < 0) {
        error = ESRCH;
        return false;
    }
    pollfd pfd{process->pidfd(), POLLIN, 0};
    int n;
    while ((n = ::poll(&pfd, 1, 0)) < 0 && errno == EINTR) {
    }
    // With time-out 0, no event means the process has not ended, and a suspended one counts as
    // alive too. A readable pidfd gives ESRCH; another error number means that the test itself
    // failed.
    if (n == 0) {
        error = 0;
        return true;
    }
    error = n < 0 ? errno : ESRCH;
    return false;
}

}  // namespace vy::daemon
