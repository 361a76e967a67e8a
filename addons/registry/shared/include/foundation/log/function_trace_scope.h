#pragma once
// Entry and exit records of a function on its source file's channel.
//
//   static foundation::log::diagnostic_logger channel("addons::Registry");
//   void f() {
//       FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
//       ...
//   }
//
// With bit 0x20 of the channel's mask set at entry, the scope writes the
// signature at level 32 on entry and at level 64 on exit (" [throw]" added
// when the function is left by an exception) and keeps the thread's nesting
// depth one higher in between. With the bit clear at entry it writes nothing
// and leaves the depth alone. It never throws into its function, and must
// end on the thread that opened it.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "foundation/log/DiagnosticLogger.h"

namespace foundation::log {

class function_trace_scope {
public:
    static constexpr std::uint32_t entryLevel = 0x20;
    static constexpr std::uint32_t exitLevel = 0x40;

    function_trace_scope(const basic_diagnostic_logger<char>& channel, std::string_view signature,
                         std::string_view file, int line, const std::string& message) noexcept
        : channel_(channel),
          tracing_(channel.enabled(entryLevel)),
          signature_(signature),
          file_(file),
          line_(line),
          exceptionsAtEntry_(std::uncaught_exceptions()) {
        if (!tracing_) return;
        try {
            if (channel_.enabled(entryLevel)) {
                std::string text(signature_);
                if (!message.empty()) text.append(" ").append(message);
                channel_.push_record(entryLevel, text);
            }
        } catch (...) {
            // A record that cannot be written must not break the traced function.
        }
        ++detail::get_indent_level();
    }

    ~function_trace_scope() {
        if (!tracing_) return;
        std::int64_t& depth = detail::get_indent_level();
        depth = depth > 0 ? depth - 1 : 0;
        try {
            if (core::logging_enabled()) {
                std::string text(signature_);
                if (std::uncaught_exceptions() > exceptionsAtEntry_) text += " [throw]";
                channel_.push_record(exitLevel, text);
            }
        } catch (...) {
            // A destructor must not throw: an exit line that cannot be written is dropped.
        }
    }

    function_trace_scope(const function_trace_scope&) = delete;
    function_trace_scope& operator=(const function_trace_scope&) = delete;

    std::string_view file() const { return file_; }
    int line() const { return line_; }

private:
    const basic_diagnostic_logger<char>& channel_;
    bool tracing_;
    std::string_view signature_;
    std::string_view file_;
    std::int32_t line_;
    std::int32_t exceptionsAtEntry_;
};

}  // namespace foundation::log

#define FOUNDATION_FUNCTION_TRACE_SCOPE(channel)                                                                \
    ::foundation::log::function_trace_scope vy_trace_scope_((channel), __PRETTY_FUNCTION__, __FILE__, __LINE__, \
                                                            std::string())
