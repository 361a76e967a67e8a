#pragma once
// One log message being built: typed DLT arguments (DLT path) or text on
// standard output when DLT cannot take it (console path: the notice line
// "DLT is not ready so printing it on console", then the local time, ':' and
// the values). A stream whose level the logger does not enable ignores every
// value and emits nothing. A stream belongs to one thread.

#include <cstdint>
#include <memory>
#include <string>

#include <posix/log/common.h>

namespace posix::log {

class Logger;

namespace detail {
struct DltMessageRecord;
struct DltMessageRecordDeleter {
    void operator()(DltMessageRecord* record) const noexcept;
};
}  // namespace detail

class LogStream {
public:
    LogStream(Logger& logger, LogLevel level);
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    // Ends the message: DLT sends it, or the console path prints it.
    ~LogStream();

    // Sends what was written so far and starts a new message of the same level.
    void Flush();

    LogStream& operator<<(bool value);
    LogStream& operator<<(std::uint8_t value);  // console: the byte itself
    LogStream& operator<<(std::uint16_t value);
    LogStream& operator<<(std::uint32_t value);
    LogStream& operator<<(std::uint64_t value);
    LogStream& operator<<(std::int8_t value);  // console: the byte itself
    LogStream& operator<<(std::int16_t value);
    LogStream& operator<<(std::int32_t value);
    LogStream& operator<<(std::int64_t value);
    LogStream& operator<<(float value);
    LogStream& operator<<(double value);
    // DLT: the text up to its first NUL; console: all of it.
    LogStream& operator<<(std::string value);
    // A null pointer adds nothing.
    LogStream& operator<<(const char* value);
    LogStream& operator<<(const LogHex8& value);
    LogStream& operator<<(const LogHex16& value);
    LogStream& operator<<(const LogHex32& value);
    LogStream& operator<<(const LogHex64& value);
    // A null buffer adds nothing.
    LogStream& operator<<(const LogRawBuffer& value);
    LogStream& operator<<(const LogBin8& value);
    LogStream& operator<<(const LogBin16& value);
    LogStream& operator<<(const LogBin32& value);
    LogStream& operator<<(const LogBin64& value);

private:
    void emit();
    // Hands write the open DLT message or the text, when enabled.
    template <typename Write>
    LogStream& put(Write write);

    LogLevel level_;
    std::string textBuffer_;
    bool dltActive_ = false;
    bool enabled_ = false;
    std::unique_ptr<detail::DltMessageRecord, detail::DltMessageRecordDeleter> messageData_;
};

}  // namespace posix::log
