#pragma once
// Commands from the host, the daemon's answers and the application states.

#include <cstdint>
#include <string>

namespace vy::daemon {

struct ControlPayload {
    std::int32_t command = 0;
    std::string argument;
};

enum DaemonCommand : std::int32_t {
    Status = 34,
    Launch = 35,
    Terminate = 36,
    Suspend = 37,
    Resume = 38,
    ConfirmRunning = 39,
    ConfirmStopped = 40,
    Kill = 59,
    StartComposition = 60,
    StopComposition = 61,
    ApplicationUpdated = 62,
};

enum DaemonResponse : std::int32_t {
    Running = 35,
    Stopped = 36,
    Suspended = 37,
    Resumed = 38,
    Available = 41,
    Exited = 42,
    Removed = 43,
    LaunchFailed = 45,
    TerminateFailed = 46,
    SuspendFailed = 47,
    ResumeFailed = 48,
    AlreadyRunning = 49,
    GroupsFileMissing = 50,
    GroupsFileInvalid = 51,
    NotInstalled = 55,
    CompositionPresent = 63,
    CompositionRemoved = 64,
    Updated = 65,
};

enum AppState : std::int32_t {
    StateAvailable = 0,
    StateLaunching = 1,
    StateRunning = 2,
    StateSuspended = 3,
    StateTerminating = 4,
    StateEnded = 5,
    StateAbsent = 6,
};

// Where answers to the host go; the control channel in the daemon.
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual void publishResponse(std::int32_t code, const std::string& text) = 0;
};

}  // namespace vy::daemon
