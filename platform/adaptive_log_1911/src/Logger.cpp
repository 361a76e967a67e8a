/*
 * Builds console log lines and keeps the process's loggers. A stream settles at construction
 * whether its level passes the logger's threshold, gathers text while enabled, and writes the line
 * to standard output from its destructor. It holds a plain pointer to its logger, which must
 * outlive it. The registry of loggers is shared between threads under one mutex; writing a line
 * takes no lock.
 */
#include "ara/log/logger.h"

#include <unistd.h>

#include <cerrno>

#include <map>
#include <memory>
#include <mutex>

namespace ara::log {
namespace {

const char* levelName(LogLevel level) {
    switch (level) {
    case LogLevel::kOff: return "off";
    case LogLevel::kFatal: return "fatal";
    case LogLevel::kError: return "error";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kInfo: return "info";
    case LogLevel::kDebug: return "debug";
    case LogLevel::kVerbose: return "verbose";
    }
    return "?";
}

// One write per line keeps lines of concurrent threads whole.
void writeLine(const std::string& line) {
    // write may accept only part of the line, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other error drops the rest silently.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

Logger::Logger(std::string contextId, std::string description, LogLevel threshold)
    : contextId_(std::move(contextId)), description_(std::move(description)), threshold_(threshold) {}

bool Logger::IsEnabled(LogLevel level) const {
    // Higher numbers are more verbose: with threshold kWarn (3), kError (2) passes and kInfo (4)
    // does not. kOff is 0 and would pass any threshold, so it is refused separately.
    return level != LogLevel::kOff && static_cast<int>(level) <= static_cast<int>(threshold_);
}

LogStream::LogStream(const Logger& logger, LogLevel level)
    : logger_(&logger), level_(level), enabled_(logger.IsEnabled(level)) {}

LogStream::LogStream(LogStream&& other) noexcept
    : logger_(other.logger_), level_(other.level_), enabled_(other.enabled_), text_(std::move(other.text_)) {
    // Only the stream moved to may write the line; the source's destructor now returns early.
    other.enabled_ = false;
}

LogStream::~LogStream() {
    if (!enabled_) return;
    std::string line;
    line.reserve(text_.size() + 24);
    line += '[';
    line += logger_->contextId();
    line += "] [";
    line += levelName(level_);
    line += "] ";
    line += text_;
    line += '\n';
    writeLine(line);
}

LogStream& LogStream::operator<<(std::string_view value) {
    if (enabled_) text_.append(value.data(), value.size());
    return *this;
}

LogStream& LogStream::operator<<(const char* value) {
    if (enabled_) text_ += value ? value : "(null)";
    return *this;
}

LogStream& LogStream::operator<<(int value) {
    if (enabled_) text_ += std::to_string(value);
    return *this;
}

Logger& CreateLogger(std::string_view contextId, std::string_view description, LogLevel level) {
    static std::mutex mutex;
    // Never destroyed: loggers are used by threads that outlive static teardown.
    static auto* registry = new std::map<std::string, std::unique_ptr<Logger>, std::less<>>();
    std::lock_guard<std::mutex> lock(mutex);
    // For a known id the description and level passed in are ignored.
    auto it = registry->find(contextId);
    if (it == registry->end()) {
        it = registry
                 ->emplace(std::string(contextId),
                           std::make_unique<Logger>(std::string(contextId), std::string(description), level))
                 .first;
    }
    return *it->second;
}

}  // namespace ara::log
