#pragma once
// Console texts of the log streams, shared by the adaptive and the POSIX
// logging libraries (header-only: each library compiles its own copy).

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <locale>
#include <sstream>
#include <string>

namespace vy::logtext {

inline constexpr const char* kNotReadyLine = "DLT is not ready so printing it on console";

// The local time as ctime writes it ("Sat Dec 19 09:47:20 2026"), without
// ctime's shared buffer: streams are made on many threads at once. Empty
// when the time cannot be had.
inline std::string timeText() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || ::localtime_r(&now, &local) == nullptr) return std::string();
    if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) return std::string();
    char text[64];
    const int n =
        std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[local.tm_wday], kMonths[local.tm_mon],
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text) return std::string();
    return std::string(text, static_cast<std::size_t>(n));
}

// The text a stream starts with: the time text and ':'.
inline std::string streamStart() {
    std::string text = timeText();
    text += ':';
    return text;
}

inline void appendHex(std::string& out, std::uint64_t value) {
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    out.append(text, static_cast<std::size_t>(n));
}

// Binary digits from the highest set bit on; 0, which has no set bit to
// start from, prints the single digit 0.
inline void appendBin(std::string& out, std::uint64_t value) {
    if (value == 0) {
        out += '0';
        return;
    }
    int top = 63;
    while (((value >> top) & 1u) == 0) --top;
    for (int bit = top; bit >= 0; --bit) out += ((value >> bit) & 1u) ? '1' : '0';
}

// Six significant digits, the shorter of fixed and exponent form, whatever
// the global locale.
inline void appendFloating(std::string& out, double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << value;
    out += text.str();
}

inline const char* levelText(std::uint8_t level) {
    static constexpr const char* kTexts[] = {"Off", "Fatal", "Error", "Warn", "Info", "Debug", "Verbose"};
    return level <= 6 ? kTexts[level] : nullptr;
}

// The two console lines of a message, in one write so that concurrent
// messages do not interleave their halves.
inline void printConsoleMessage(const std::string& text) {
    std::string lines = kNotReadyLine;
    lines += '\n';
    lines += text;
    lines += '\n';
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vy::logtext
