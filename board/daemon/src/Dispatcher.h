#pragma once
// The daemon's process manager: the command loop, launching, supervision.

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
    // Answers go to the given sink; supervision passes every periodSeconds.
    Dispatcher(const std::string& appsPath, std::shared_ptr<ResponseSink> sink, std::int32_t periodSeconds);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void RunCommandLoop();
    // Async-signal-safe.
    void Stop() { stopFlag.exchange(true); }
    void HandleCommand(ControlPayload payload);
    std::shared_ptr<CommandQueue<ControlPayload, false>> GetCommandQueue() { return commandQueue; }

    bool Launch(const std::string& name, const std::vector<std::string>& options);
    std::string ExecutablePath(const std::string& name);
    bool TerminateApplication(const std::string& name, bool force);
    void LaunchCommand(const std::string& argument);
    bool StartComposition(const std::string& name);
    bool StopComposition(const std::string& name);
    void ApplicationUpdated(const std::string& name);
    void RestartUpdated(const std::string& name, bool force);
    bool ReadCompositionHierarchy(const std::string& path, std::vector<std::string>& names);

    ProcessTable& Table() { return table; }

private:
    void Start();
    void Supervise();
    void SupervisionPass();
    void Send(std::int32_t code, const std::string& text);
    void StatusCommand();
    void SuspendCommand(const std::string& name);
    void ResumeCommand(const std::string& name);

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
};

// Names of the entries of a folder; empty when the folder does not exist.
std::vector<std::string> ListFolder(const std::string& path);

}  // namespace vy::daemon
