#pragma once
// One log message being built. A logger hands one out per message; values
// written with operator<< become typed DLT arguments (DLT path) or text (the
// console path, when DLT cannot take the message), and the message goes out
// when the stream ends or is flushed.
//
//   logger.LogInfo() << "pid " << std::int32_t{42};
//
// Console path: the end prints "DLT is not ready so printing it on console"
// and then the local time (ctime's 24-character form), ':' and the values, on
// standard output. A stream whose level the logger does not enable ignores
// every value and emits nothing. A stream belongs to one thread.

#include <cstdint>
#include <memory>
#include <string>

#include <ara/core/string_view.h>
#include <ara/log/common.h>

namespace ara::log {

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
    // A stream without a logger: always enabled, console path only.
    LogStream(ara::core::BasicStringView<char> contextId, LogLevel level);
    // The new stream takes over everything, an open DLT message included; the
    // moved-from one emits nothing.
    LogStream(LogStream&& other) noexcept;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream& operator=(LogStream&&) = delete;
    ~LogStream();

    // Sends what was written so far and starts a new message of the same
    // level; when DLT will not open the new one, the rest goes the console path.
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
    // A null pointer adds nothing.
    LogStream& operator<<(const char* value);
    // Exactly the view's characters. A null pointer with a non-zero size
    // throws std::logic_error on the console path and adds nothing on the
    // DLT path.
    LogStream& operator<<(ara::core::BasicStringView<char> value);
    // The level's text ("Off" to "Verbose"); a value above 6 adds nothing.
    LogStream& operator<<(LogLevel value);
    LogStream& operator<<(const LogHex8& value);
    LogStream& operator<<(const LogHex16& value);
    LogStream& operator<<(const LogHex32& value);
    LogStream& operator<<(const LogHex64& value);
    LogStream& operator<<(const LogBin8& value);
    LogStream& operator<<(const LogBin16& value);
    LogStream& operator<<(const LogBin32& value);
    LogStream& operator<<(const LogBin64& value);
    // A null buffer adds nothing.
    LogStream& operator<<(const LogRawBuffer& value);

private:
    void emit();
    // Hands write the open DLT message or the text, when enabled.
    template <typename Write>
    LogStream& put(Write write);

    ara::core::BasicStringView<char> contextId_;
    LogLevel level_;
    std::string textBuffer_;
    bool dltActive_ = false;
    bool enabled_ = false;
    std::unique_ptr<detail::DltMessageRecord, detail::DltMessageRecordDeleter> messageData_;
};

}  // namespace ara::log
