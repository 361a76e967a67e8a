#pragma once
// Log lines of the raw data streams: one line on standard output per step,
// flushed at once so a reader of the output sees each step as it happens.

#include <chrono>
#include <string>
#include <type_traits>

namespace ara::com::raw::detail {

void writeLine(const std::string& line) noexcept;

inline void appendPart(std::string& line, const char* text) { line += text; }
inline void appendPart(std::string& line, const std::string& text) { line += text; }
template <typename N, typename = std::enable_if_t<std::is_integral_v<N>>>
void appendPart(std::string& line, N number) {
    line += std::to_string(number);
}

template <typename... Parts>
void log(const Parts&... parts) noexcept {
    try {
        std::string line;
        (appendPart(line, parts), ...);
        writeLine(line);
    } catch (...) {
        // Out of memory for a log line: the stream operation itself goes on.
    }
}

// "<text><count> milliseconds": the first line of every timed overload.
inline void logTimeout(const char* text, std::chrono::milliseconds timeout) noexcept {
    log(text, static_cast<long long>(timeout.count()), " milliseconds");
}

}  // namespace ara::com::raw::detail
