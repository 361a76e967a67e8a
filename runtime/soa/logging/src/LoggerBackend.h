#pragma once
// What every back end implements, and the choice of the back end of the
// process.
//
// The spdlog back end reaches the front end through GetSpdlogLoggerBackend():
// SpdlogBackend.cpp defines it (built on InitializeBackendOnce below) over a
// weak fallback in LoggerBackend.cpp, so a test program can stand a back end
// of its own in by defining it too.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <iostream>
#include <string>

#include "vy/soa/log/LogLevel.h"

namespace vy::soa::log {

class IContextManager {
public:
    virtual ~IContextManager() = default;
    virtual bool RegisterContext(const std::string& contextId, const std::string& description) = 0;
    virtual void UnregisterContext() = 0;
    // Drops the line silently when the context is not registered.
    virtual void Log(LogLevel level, const std::string& text) = 0;
};

class ILoggerBackend {
public:
    virtual ~ILoggerBackend() = default;
    // Empty when the back end is not usable.
    virtual std::shared_ptr<IContextManager> CreateContextManager() = 0;
    // Reports its own failures; never throws.
    virtual bool Initialize() = 0;
    virtual void Shutdown() = 0;
};

// The back end selected by the manifest's "LogBackend"; empty when it failed
// to start. An unknown name is reported on standard error unless told not to.
std::shared_ptr<ILoggerBackend> GetLoggerBackend(bool reportUnknown = true);

// The spdlog back end as the front end sees it; empty when it failed to start.
std::shared_ptr<ILoggerBackend> GetSpdlogLoggerBackend();

// Called by the back ends when their state changes.
void UpdateClientState(ClientState state);

// Tells the handler that the back end started, once per back end; never
// throws (a handler's exception must not undo a start that succeeded).
void AnnounceConnected(std::atomic<bool>& announced);

// One-time creation of a back end: the first call creates and initialises
// it; after a failed Initialize the holder stays empty for good. The start is
// announced to the connection-state handler after the one-time section, so a
// handler that creates loggers does not re-enter it.
template <class Backend>
std::shared_ptr<Backend> InitializeBackendOnce(std::once_flag& once, std::shared_ptr<Backend>& holder,
                                               const char* className) {
    static std::atomic<bool> announced{false};
    std::call_once(once, [&] {
        holder = std::make_shared<Backend>();
        if (!holder->Initialize()) {
            std::cerr << "Failed to initialize " << className << std::endl;
            holder.reset();
        }
    });
    if (holder) AnnounceConnected(announced);
    return holder;
}

}  // namespace vy::soa::log
