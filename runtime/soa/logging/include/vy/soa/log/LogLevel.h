#pragma once
// Levels of the service-runtime logging and the connection state reported
// to applications.

#include <cstdint>

namespace vy::soa::log {

// A higher value is a more detailed level.
enum class LogLevel : std::uint8_t {
    Off = 0,
    Fatal = 1,
    Error = 2,
    Warn = 3,
    Info = 4,
    Debug = 5,
    Verbose = 6,
};

// Starts as kUnknown; a back end reports kConnected once it is set up.
enum class ClientState : std::int8_t {
    kUnknown = -1,
    kNotConnected = 0,
    kConnected = 1,
};

}  // namespace vy::soa::log
