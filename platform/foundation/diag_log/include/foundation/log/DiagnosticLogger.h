#pragma once
// Named diagnostic channels with level masks.
//
//   static foundation::log::basic_diagnostic_logger<char> channel("agent::directoryimpl");
//   channel.log(4, "set-up done");                    // written only when bit 4 is set
//   FOUNDATION_DIAG_LOG(channel, 0x10, "Exception caught: " << text);  // composed only when enabled
//
// A level is one bit; a record of a level is written only when the
// channel's mask has that bit. Masks are kept per channel name in one
// process-wide table, so setLevelMask("name", m) also reaches channels that
// libraries create later under that name. A channel starts with the mask
// given at construction, or, when none is given, with the mask set for its
// name, else with defaultLevelMask (warnings 0x100 and failures 0x200).
//
// Records go to stderr ("[name] level: text", indented by the writing
// thread's nesting depth) and to every CaptureSink alive; while a capture
// sink exists stderr is left alone. With the logging core switched off
// (core::set_logging_enabled(false)) no record is written at all.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace foundation::log {

constexpr std::uint32_t defaultLevelMask = 0x100 | 0x200;

template <typename Char>
class basic_diagnostic_logger {
public:
    explicit basic_diagnostic_logger(std::string name);
    basic_diagnostic_logger(std::string name, std::uint32_t mask);
    basic_diagnostic_logger(const basic_diagnostic_logger&) = delete;
    basic_diagnostic_logger& operator=(const basic_diagnostic_logger&) = delete;

    const std::string& name() const { return name_; }
    std::uint32_t levelMask() const;
    void setLevelMask(std::uint32_t mask);
    bool enabled(std::uint32_t level) const { return (levelMask() & level) != 0; }
    // Writes text when level is enabled.
    void log(std::uint32_t level, const std::basic_string<Char>& text) const;
    // Writes text at level without testing the mask (for callers that
    // decided earlier, such as a trace scope's exit); only the core switch
    // can stop it.
    void push_record(std::uint32_t level, const std::basic_string<Char>& text) const;

private:
    std::string name_;
};

extern template class basic_diagnostic_logger<char>;
using diagnostic_logger = basic_diagnostic_logger<char>;

// Sets the mask of every channel of that name, now and later.
void setLevelMask(const std::string& channel, std::uint32_t mask);

struct Record {
    std::string channel;
    std::uint32_t level = 0;
    std::string text;
    std::int64_t indent = 0;  // the writing thread's nesting depth
};

namespace core {
// The switch of the whole logging core; on at start.
void set_logging_enabled(bool enabled);
bool logging_enabled();
}  // namespace core

// Collects every record written while it lives (for tests).
class CaptureSink {
public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    std::vector<Record> records() const;
    // Records of one channel, texts only.
    std::vector<std::string> texts(const std::string& channel) const;
    void clear();

    struct State;

private:
    State* state_;
};

namespace detail {
// The exception being handled and its nested causes (std::nested_exception),
// outermost first, joined by ": "; "unknown exception" for a non-standard
// one; empty when no exception is being handled.
std::string current_exception_chain_as_string();

// The calling thread's nesting depth of traced calls (starts at 0); records
// written on the thread carry it as their indentation.
std::int64_t& get_indent_level();
}  // namespace detail

}  // namespace foundation::log

#define FOUNDATION_DIAG_LOG(channel, level, stream_expr) \
    do {                                                 \
        if ((channel).enabled(level)) {                  \
            std::ostringstream vy_diag_os_;              \
            vy_diag_os_ << stream_expr;                  \
            (channel).log((level), vy_diag_os_.str());   \
        }                                                \
    } while (0)
