#pragma once
// One log line: values are appended, location and tag are rendered in front
// of them, and the line is emitted once, on Flush or when the stream ends.
// A stream opened at a level its logger does not write emits nothing and
// skips the formatting of operator<<.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "vy/soa/log/LogLevel.h"

namespace vy::soa::log {

class IContextManager;
class Logger;

enum FormatType : std::uint16_t {
    kDec = 1,
    kOct = 2,
    kHex = 3,
    kBin = 4,
    kFixed = 5,
    kScientific = 6,
    kHexFloat = 7,
    kGeneral = 8,
};

// Integers: precision is the minimum digit count; floating point: the digits
// of the notation. Any other type value means the default rendering.
struct Format {
    std::uint16_t type = 0;
    std::uint16_t precision = 0;
};

class LogStream {
public:
    LogStream(std::shared_ptr<IContextManager> contextManager, LogLevel level);
    // The source is left flushed and empty: only the new stream emits.
    LogStream(LogStream&& other) noexcept;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream& operator=(LogStream&&) = delete;
    ~LogStream();

    // Rendered as "[file:line] " when file is not empty and line >= 1.
    LogStream& WithLocation(const std::string& file, int line);
    // Rendered as "[tag] " after the location.
    LogStream& WithTag(const std::string& tag);

    LogStream& operator<<(bool value);
    // Inline: the text of most lines comes in through these two.
    LogStream& operator<<(const std::string& value) {
        if (contextManager_) line_->append(value);
        return *this;
    }
    LogStream& operator<<(const char* value) {
        if (contextManager_ && value != nullptr) line_->append(value);
        return *this;
    }
    LogStream& operator<<(unsigned char value);
    LogStream& operator<<(signed char value);
    LogStream& operator<<(unsigned short value);
    LogStream& operator<<(short value);
    LogStream& operator<<(unsigned int value);
    LogStream& operator<<(int value);
    LogStream& operator<<(unsigned long value);
    LogStream& operator<<(long value);
    LogStream& operator<<(float value);
    LogStream& operator<<(double value);
    LogStream& operator<<(const std::thread::id& value);
    LogStream& operator<<(const void* value);
    LogStream& operator<<(LogLevel value);

    // Formats even on a disabled stream (which still never emits).
    void AppendWithFormat(unsigned char value, Format format);
    void AppendWithFormat(unsigned short value, Format format);
    void AppendWithFormat(unsigned int value, Format format);
    void AppendWithFormat(unsigned long value, Format format);
    void AppendWithFormat(signed char value, Format format);
    void AppendWithFormat(short value, Format format);
    void AppendWithFormat(int value, Format format);
    void AppendWithFormat(long value, Format format);
    void AppendWithFormat(float value, Format format);
    void AppendWithFormat(double value, Format format);

    // Emits the line unless it was emitted already or has no message text.
    void Flush();

private:
    friend class Logger;
    // A logger's stream: its context manager lives as long as the process,
    // so the stream only borrows it.
    struct Borrowed {};
    LogStream(Borrowed, IContextManager* contextManager, LogLevel level);
    // Flush's work, which the destructor does inline.
    inline void Emit();

    // Null when disabled; owner_ holds it only for the shared-pointer form.
    IContextManager* contextManager_ = nullptr;
    std::shared_ptr<IContextManager> owner_;
    LogLevel level_;
    // The line being built: the thread's kept buffer when it was free (taken
    // and given back by pointer), else ownLine_.
    std::string* line_ = &ownLine_;
    std::string ownLine_;
    std::string tag_;
    std::string file_;
    std::int32_t lineNumber_ = 0;
    bool flushed_ = false;
};

}  // namespace vy::soa::log
