#pragma once
// Levels and the wrapper types that ask a log stream for hexadecimal, binary
// or raw output.
//
//   logger.LogInfo() << ara::log::HexFormat(std::uint16_t{255});  // "ff" on the console

#include <cstdint>

namespace ara::log {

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
// Bytes written as they are; the buffer is not owned and must outlive the
// insertion.
struct LogRawBuffer {
    const void* buffer;
    std::uint16_t size;
};

// The argument's bits as the unsigned type of its width (a negative value
// keeps its two's-complement bits).
constexpr LogHex8 HexFormat(std::uint8_t value) noexcept { return {value}; }
constexpr LogHex8 HexFormat(std::int8_t value) noexcept { return {static_cast<std::uint8_t>(value)}; }
constexpr LogHex16 HexFormat(std::uint16_t value) noexcept { return {value}; }
constexpr LogHex16 HexFormat(std::int16_t value) noexcept { return {static_cast<std::uint16_t>(value)}; }
constexpr LogHex32 HexFormat(std::uint32_t value) noexcept { return {value}; }
constexpr LogHex32 HexFormat(std::int32_t value) noexcept { return {static_cast<std::uint32_t>(value)}; }
constexpr LogHex64 HexFormat(std::uint64_t value) noexcept { return {value}; }
constexpr LogHex64 HexFormat(std::int64_t value) noexcept { return {static_cast<std::uint64_t>(value)}; }

constexpr LogBin8 BinFormat(std::uint8_t value) noexcept { return {value}; }
constexpr LogBin8 BinFormat(std::int8_t value) noexcept { return {static_cast<std::uint8_t>(value)}; }
constexpr LogBin16 BinFormat(std::uint16_t value) noexcept { return {value}; }
constexpr LogBin16 BinFormat(std::int16_t value) noexcept { return {static_cast<std::uint16_t>(value)}; }
constexpr LogBin32 BinFormat(std::uint32_t value) noexcept { return {value}; }
constexpr LogBin32 BinFormat(std::int32_t value) noexcept { return {static_cast<std::uint32_t>(value)}; }
constexpr LogBin64 BinFormat(std::uint64_t value) noexcept { return {value}; }
constexpr LogBin64 BinFormat(std::int64_t value) noexcept { return {static_cast<std::uint64_t>(value)}; }

}  // namespace ara::log
