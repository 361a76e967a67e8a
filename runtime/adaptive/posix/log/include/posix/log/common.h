#pragma once
// Levels, output modes and the wrapper types of the POSIX logging library.

#include <cstdint>

namespace posix::log {

// The numbers are DLT's log levels.
enum class LogLevel : std::uint8_t {
    kOff = 0,
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 4,
    kDebug = 5,
    kVerbose = 6,
};

// The level initLogging and qv_log take; handed on unchanged as a LogLevel.
enum class Level : std::uint8_t {
    kOff = 0,
    kFatal = 1,
    kError = 2,
    kWarn = 3,
    kInfo = 4,
    kDebug = 5,
    kVerbose = 6,
};

// Output of initLogging. Only kConsole (DLT's local printing) and kFile (a DLT
// file) are acted on; every other value, a combination such as 6 included,
// leaves DLT sending to the DLT daemon only.
enum class Mode : std::uint8_t {
    kRemote = 1,
    kFile = 2,
    kConsole = 4,
};

struct LogHex8 {
    std::uint8_t value;
};
struct LogHex16 {
    std::uint16_t value;
};
struct LogHex32 {
    std::uint32_t value;
};
struct LogHex64 {
    std::uint64_t value;
};
struct LogBin8 {
    std::uint8_t value;
};
struct LogBin16 {
    std::uint16_t value;
};
struct LogBin32 {
    std::uint32_t value;
};
struct LogBin64 {
    std::uint64_t value;
};
// Bytes written as they are; the buffer is not owned.
struct LogRawBuffer {
    const void* buffer;
    std::uint16_t size;
};

}  // namespace posix::log
