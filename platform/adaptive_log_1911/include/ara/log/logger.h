#pragma once
// ara::log as the target daemon uses it: loggers by context id whose
// streams write one console line each.

#include <cstdint>
#include <string>
#include <string_view>

namespace ara::log {

enum class LogLevel : std::uint8_t {
    kOff = 0,
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 4,
    kDebug = 5,
    kVerbose = 6,
};

class Logger;

// One message; the line is written when the stream ends.
class LogStream {
public:
    LogStream(const Logger& logger, LogLevel level);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream(LogStream&& other) noexcept;
    LogStream& operator=(LogStream&&) = delete;

    LogStream& operator<<(std::string_view value);
    LogStream& operator<<(const char* value);
    LogStream& operator<<(int value);

private:
    const Logger* logger_;
    LogLevel level_;
    bool enabled_;
    std::string text_;
};

class Logger {
public:
    Logger(std::string contextId, std::string description, LogLevel threshold);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    LogStream LogFatal() const { return LogStream(*this, LogLevel::kFatal); }
    LogStream LogError() const { return LogStream(*this, LogLevel::kError); }
    LogStream LogWarn() const { return LogStream(*this, LogLevel::kWarn); }
    LogStream LogInfo() const { return LogStream(*this, LogLevel::kInfo); }
    LogStream LogDebug() const { return LogStream(*this, LogLevel::kDebug); }
    LogStream LogVerbose() const { return LogStream(*this, LogLevel::kVerbose); }

    const std::string& contextId() const { return contextId_; }
    bool IsEnabled(LogLevel level) const;

private:
    std::string contextId_;
    std::string description_;
    LogLevel threshold_;
};

// The process's logger of that context id, created with the given level when
// the id is new. The reference stays valid until the process ends.
Logger& CreateLogger(std::string_view contextId, std::string_view description, LogLevel level);

}  // namespace ara::log
