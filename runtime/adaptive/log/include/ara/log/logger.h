#pragma once
// ara::log over DLT: one logger per context id, registered as a DLT context
// of the process's DLT application.
//
//   auto& logger = ara::log::CreateLogger("CTX1", "my context", ara::log::LogLevel::kInfo);
//   logger.LogInfo() << "started";
//
// The first CreateLogger of a process reads "ExecutionManifest.json" in the
// working folder for the application id, default level, output mode
// ("Console", "File" or the DLT daemon only) and log file; without it the
// library says so once on standard error, logs at Warn and prints through
// DLT's local printing. A context DLT refuses gets one line on standard output
// and its logger keeps working on the console path.

#include <cstdint>
#include <memory>
#include <string>

#include <ara/core/string_view.h>
#include <ara/log/common.h>
#include <ara/log/logstream.h>

namespace ara::log {

namespace detail {
struct DltContextRecord;
struct DltContextRecordDeleter {
    void operator()(DltContextRecord* record) const noexcept;
};
}  // namespace detail

class Logger {
public:
    // Registers the DLT context (trace status off). Does not register a DLT
    // application: that is the first CreateLogger's job.
    Logger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description, LogLevel level);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    Logger(Logger&&) = delete;
    Logger& operator=(Logger&&) = delete;

    LogStream LogFatal() { return createLogStream(LogLevel::kFatal); }
    LogStream LogError() { return createLogStream(LogLevel::kError); }
    LogStream LogWarn() { return createLogStream(LogLevel::kWarn); }
    LogStream LogInfo() { return createLogStream(LogLevel::kInfo); }
    LogStream LogDebug() { return createLogStream(LogLevel::kDebug); }
    LogStream LogVerbose() { return createLogStream(LogLevel::kVerbose); }
    LogStream createLogStream(LogLevel level) { return LogStream(*this, level); }

    // Registered: the level DLT holds for the context (the DLT daemon may
    // change it while the program runs). Refused: 1 <= level <= the
    // threshold given at construction. Off is never enabled.
    bool IsEnabled(LogLevel level) const;

    // The logger's own copy of the context id.
    ara::core::BasicStringView<char> getContextId() const { return contextId_; }
    // The DLT context record; null when DLT refused the context.
    const detail::DltContextRecord* getContext() const { return dltContext_.get(); }
    bool isRegistered() const { return registered_; }
    // Gives the DLT context back; the logger goes on on the console path.
    void unregisterContext();

private:
    std::string contextId_;
    LogLevel threshold_;
    std::unique_ptr<detail::DltContextRecord, detail::DltContextRecordDeleter> dltContext_;
    bool registered_ = false;
};

// The process's logger of that context id, created with level (or the
// default level of the manifest, Warn without one) when the id is new; a
// known id returns its logger whatever level and description are given. The
// reference is valid until the process exits; any thread may use it.
Logger& CreateLogger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description,
                     LogLevel level);
Logger& CreateLogger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description);

}  // namespace ara::log
