#pragma once
// The logging front end of the service runtime. CreateLogger returns the
// process-wide logger of a context id; the back end (DLT by default) is
// chosen once per process from the execution manifest's "LogBackend".
//
//   static auto& log = vy::soa::log::CreateLogger("APP", "my application");
//   log.LogInfo() << "started " << 3 << " workers";
//
// Nothing here throws because of the back end: a logger without a usable
// back end still answers IsEnabled and drops its lines.

#include <functional>
#include <memory>
#include <string>

#include "vy/soa/log/LogLevel.h"
#include "vy/soa/log/LogStream.h"

namespace vy::soa::log {

struct LoggerImpl;

class Logger {
public:
    Logger(const std::string& contextId, const std::string& description, LogLevel level);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // False for Off; otherwise true when the threshold is not Off and is at
    // least as detailed as level.
    bool IsEnabled(LogLevel level) const;
    void SetThreshold(LogLevel level);

    LogStream WithLevel(LogLevel level) const;
    LogStream LogFatal() const;
    LogStream LogError() const;
    LogStream LogWarn() const;
    LogStream LogInfo() const;
    LogStream LogDebug() const;
    LogStream LogVerbose() const;

private:
    LogStream Open(LogLevel level) const;

    std::unique_ptr<LoggerImpl> impl_;
};

// The logger of contextId, created with description and level when the id is
// new; a known id keeps its first description and its current threshold.
// The reference stays valid until process exit.
Logger& CreateLogger(const std::string& contextId, const std::string& description, LogLevel level);
// The same with the level of the manifest's "DefaultLogLevel" (Warn when
// empty or not recognised).
Logger& CreateLogger(const std::string& contextId, const std::string& description);

// Stores handler (an empty one is ignored) and calls it at once with the
// current state, later on every change. It runs under a lock: it must not
// call RegisterConnectionStateHandler itself.
void RegisterConnectionStateHandler(std::function<void(ClientState)> handler);

}  // namespace vy::soa::log
