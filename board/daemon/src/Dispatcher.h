#pragma once
// The daemon's process manager: the command loop, launching, supervision.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommandQueue.h"
#include "Configuration.h"
#include "Launcher.h"
#include "ProcessTable.h"
#include "Protocol.h"

namespace vy::daemon {

class Dispatcher {
public:
    // Creates the control channel on the configured port and starts supervision.
    Dispatcher(const std::string& appsPath, const std::string& hostName,
               const BoardDeployDaemonConfiguration& configuration);
    // Answers go to the given sink; supervision passes every periodSeconds;
    // a forced stop waits at most killWait for the process to end.
    Dispatcher(const std::string& appsPath, std::shared_ptr<ResponseSink> sink, std::int32_t periodSeconds,
               std::chrono::milliseconds killWait = ProcessSignals::kKillWait);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void RunCommandLoop();
    // After a stop: waits for the supervision thread to end its pass, so the
    // process does not leave it finished but never joined.
    void JoinSupervision();
    // Async-signal-safe.
    void Stop() { stopFlag.exchange(true); }
    void HandleCommand(ControlPayload payload);
    std::shared_ptr<CommandQueue<ControlPayload, false>> GetCommandQueue() { return commandQueue; }

    // True when the program was started. A name whose folder is missing, or
    // whose description names no plain application, answers NotInstalled; a
    // description that cannot be read answers LaunchFailed (and is logged).
    bool Launch(const std::string& name, const std::vector<std::string>& options);
    // The program to start for a name; empty text (and a log line) when the
    // component's description cannot be read or names no plain application.
    std::string ExecutablePath(const std::string& name);
    bool TerminateApplication(const std::string& name, bool force);
    // Command 35: "name", "name,opt,...", or "name,-execOrder" for the name's
    // execution group in "groups.json".
    void LaunchCommand(const std::string& argument);
    // Commands 60 and 61; false when the hierarchy file could not be read.
    bool StartComposition(const std::string& name);
    bool StopComposition(const std::string& name);
    // Command 62: restarts an updated application or the components of an
    // updated composition; blocks up to 20 s per restarted application.
    void ApplicationUpdated(const std::string& name);
    void RestartUpdated(const std::string& name, bool force);
    // Appends the component names of a hierarchy file in document order.
    // False when the file is missing, cannot be opened or is not JSON; a
    // malformed node is logged and skipped, the rest is read.
    [[nodiscard]] bool ReadCompositionHierarchy(const std::string& path, std::vector<std::string>& names);

    ProcessTable& Table() { return table; }

    // For tests that interleave another change: called on the thread making
    // a change of state, between its steps. "signalled": a termination's
    // signal is sent, its state not yet recorded. "ended": a process's end
    // (or failed launch) is recorded, not yet answered.
    using StepHook = std::function<void(const std::string& step, const std::string& name)>;
    void SetStepHook(StepHook hook);

private:
    void Start();
    void Supervise();
    void SupervisionPass();
    void Send(std::int32_t code, const std::string& text);
    void StatusCommand();
    void SuspendCommand(const std::string& name);
    void ResumeCommand(const std::string& name);
    void LaunchExecutionGroup(const std::string& name);
    void UpdateComposition(const std::string& name, const std::string& hierarchy);
    std::string HierarchyPath(const std::string& composition) const;
    // The program for a name, or why there is none.
    enum class Resolve { Found, NotPlain, Unreadable };
    Resolve ResolveExecutable(const std::string& name, std::string& path);
    void Discover();
    void Check();
    void CheckProcess(const std::string& name, std::int32_t state);
    void Step(const char* step, const std::string& name);

    std::shared_ptr<UlimitsConfigurator> limits;
    ProcessSignals signals;
    std::shared_ptr<CommandQueue<ControlPayload, false>> commandQueue;
    std::shared_ptr<std::condition_variable> commandSignal;
    std::mutex waitMutex;
    std::atomic<bool> stopFlag{false};
    std::shared_ptr<ResponseSink> rtpsHandler;
    std::string appsPath;
    std::thread supervisor;
    std::int32_t supervisionPeriod = 3;
    char listSeparator = ',';
    std::map<std::string, std::int32_t> stopWaitSeconds;
    ProcessTable table;
    // Wakes the supervision thread early when the daemon stops.
    std::mutex sleepMutex;
    std::condition_variable sleepWake;
    std::mutex hookMutex;
    StepHook stepHook;
};

// Names of the entries of a folder; empty when the folder does not exist.
// An error while listing is logged; the names read before it are kept.
std::vector<std::string> ListFolder(const std::string& path);

}  // namespace vy::daemon
