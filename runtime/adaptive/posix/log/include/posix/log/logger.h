#pragma once
// POSIX logging over DLT: a logger is one DLT context. Call initLogging once
// to register the DLT application and choose the output; without it loggers
// still register their contexts.
//
//   posix::log::initLogging("APP1", "my app", posix::log::Mode::kConsole, "", posix::log::Level::kInfo);
//   posix::log::Logger logger("CTX1", "main", posix::log::LogLevel::kInfo);
//   logger.LogInfo() << "started";
//
// A context DLT refuses gets one line on standard output and its logger
// works on the console path.

#include <memory>
#include <string>

#include <posix/log/common.h>
#include <posix/log/logstream.h>

namespace posix::log {

namespace detail {
struct DltContextRecord;
struct DltContextRecordDeleter {
    void operator()(DltContextRecord* record) const noexcept;
};
}  // namespace detail

// Sets DLT up for the process: application id and description, output mode
// (kConsole, kFile with logFilePath or "<appId>.dlt", anything else the DLT
// daemon only). Only the first call has an effect; safe from any thread.
void initLogging(std::string appId, std::string appDescription, Mode mode, std::string logFilePath, Level level);

class Logger {
public:
    Logger(const std::string& contextId, const std::string& description, LogLevel level);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogStream LogFatal() { return createLogStream(LogLevel::kFatal); }
    LogStream LogError() { return createLogStream(LogLevel::kError); }
    LogStream LogWarn() { return createLogStream(LogLevel::kWarn); }
    LogStream LogInfo() { return createLogStream(LogLevel::kInfo); }
    LogStream LogDebug() { return createLogStream(LogLevel::kDebug); }
    LogStream LogVerbose() { return createLogStream(LogLevel::kVerbose); }
    LogStream createLogStream(LogLevel level) { return LogStream(*this, level); }

    // Registered: the level DLT holds for the context; refused: 1 <= level
    // <= the level given at construction. Off is never enabled.
    bool IsEnabled(LogLevel level) const;

    std::string getContextId() const { return contextId_; }
    // The DLT context record; null when DLT refused the context.
    const detail::DltContextRecord* getContext() const { return dltContext_.get(); }
    bool isRegistered() const { return registered_; }
    // Gives the DLT context back; nothing when not registered.
    void unregisterContext();

private:
    std::string contextId_;
    LogLevel threshold_;
    std::unique_ptr<detail::DltContextRecord, detail::DltContextRecordDeleter> dltContext_;
    bool registered_ = false;
};

}  // namespace posix::log
