#pragma once
// The exchange's one diagnostic channel and the number format of its records.

#include <cstdint>
#include <string>

#include "foundation/log/DiagnosticLogger.h"

namespace agent::nanomsgexchange {

// Record levels of the channel, one bit each.
namespace level {
constexpr std::uint32_t routine = 4;
constexpr std::uint32_t refusal = 8;
constexpr std::uint32_t caught = 16;
constexpr std::uint32_t warning = 256;
constexpr std::uint32_t malformed = 512;
}  // namespace level

// "agent::nanomsgexchange", made on first use and kept for the process.
foundation::log::diagnostic_logger& exchangeLog();

// Lower-case hexadecimal without leading zeros ("0" for 0).
std::string hex(std::uint64_t value);

}  // namespace agent::nanomsgexchange
