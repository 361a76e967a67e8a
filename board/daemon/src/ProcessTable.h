#pragma once
// States, process ids and process handles of the known applications.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "vy/internal/UniqueFd.h"

namespace vy::daemon {

// A started child, held by a pidfd so that signals and liveness tests reach
// that process and never a later one that reuses its id.
class ProcessHandle {
public:
    // Takes over pidfd (-1 for none).
    ProcessHandle(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_.get(); }

private:
    pid_t pid_;
    vy::internal::UniqueFd pidfd_;
};

class ProcessTable {
public:
    std::int32_t GetState(const std::string& name);
    void SetState(const std::string& name, std::int32_t state);
    std::int32_t GetPid(const std::string& name);
    void SetPid(const std::string& name, std::int32_t pid);
    void Remove(const std::string& name);
    bool Contains(const std::string& name);
    std::string NameOfPid(std::int32_t pid);
    std::map<std::string, std::int32_t> Snapshot();

    // Records a started process and the state launching in one step, so
    // supervision never sees the one without the other.
    void RecordLaunch(const std::string& name, std::shared_ptr<ProcessHandle> handle);
    // The handle of the name's process; empty when none was recorded.
    std::shared_ptr<ProcessHandle> GetProcess(const std::string& name);

    // Moves the name to state `to` in one step: only from one of the states
    // in `from` and only while the name still holds `process`, the handle
    // the caller looked at (a relaunch in between brings a new one). Moving
    // to ended also drops the handle. False, and nothing changed, otherwise.
    [[nodiscard]] bool Transition(const std::string& name, std::initializer_list<std::int32_t> from, std::int32_t to,
                                  const ProcessHandle* process);

private:
    void SetPidLocked(const std::string& name, std::int32_t pid);

    std::mutex mutex_;
    std::map<std::string, std::int32_t> stateByName_;
    std::map<std::string, std::int32_t> pidByName_;
    std::map<std::int32_t, std::string> nameByPid_;
    std::map<std::string, std::shared_ptr<ProcessHandle>> handleByName_;
};

// Opens a process handle: pidfd_open(2) by default.
using PidfdOpen = int (*)(pid_t pid, unsigned flags);
int SystemPidfdOpen(pid_t pid, unsigned flags);

// Whether this kernel gives process handles (Linux 5.3 or later), which
// launching and supervision rely on. When not, logs the reason once per call
// (the daemon calls it once, at start-up) and returns false.
bool CheckProcessHandles(PidfdOpen open = SystemPidfdOpen);

// Signals through process handles; each returns whether the call succeeded
// and hands back the system error number.
class ProcessSignals {
public:
    // How long a forced stop waits for the process to end. A process in
    // uninterruptible sleep ends only when it wakes; waiting for it without
    // bound would stall the thread that asked.
    static constexpr std::chrono::milliseconds kKillWait{5000};

    explicit ProcessSignals(std::chrono::milliseconds killWait = kKillWait) : killWait_(killWait) {}
    // Graceful: SIGTERM. Otherwise SIGKILL, then a wait of at most killWait
    // for the end; a process still there after it fails with ETIMEDOUT.
    [[nodiscard]] bool Terminate(const ProcessHandle* process, bool graceful, int& error) const;
    [[nodiscard]] bool Suspend(const ProcessHandle* process, int& error) const;
    [[nodiscard]] bool Continue(const ProcessHandle* process, int& error) const;
    [[nodiscard]] bool IsAlive(const ProcessHandle* process, int& error) const;

private:
    std::chrono::milliseconds killWait_;
};

}  // namespace vy::daemon
