#pragma once
// The spdlog back end: one sink per process (colour console, file or TCP),
// one asynchronous spdlog logger per context, one queue of 8192 records
// drained by one worker thread. A full queue drops its oldest record; a
// caller never waits for I/O.

#include <spdlog/common.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "LoggerBackend.h"

namespace spdlog {
class async_logger;
namespace details {
class thread_pool;
}
}  // namespace spdlog

namespace vy::soa::log {

// LogLevel to the spdlog level (6 - level; above Verbose: warn). Inline: it
// runs for every line.
inline spdlog::level::level_enum ToSpdlogLevel(LogLevel level) {
    const int v = static_cast<int>(level);
    if (v > 6) return spdlog::level::warn;
    return static_cast<spdlog::level::level_enum>(6 - v);
}

// The name a line shows for a spdlog level; unknown levels read "Warn".
const char* LevelName(spdlog::level::level_enum level);

class SpdlogBackend : public ILoggerBackend {
public:
    ~SpdlogBackend() override;
    std::shared_ptr<IContextManager> CreateContextManager() override;
    bool Initialize() override;
    void Shutdown() override;

    const std::vector<spdlog::sink_ptr>& Sinks() const { return sinks_; }
    std::shared_ptr<spdlog::details::thread_pool> ThreadPool() const { return threadPool_; }

private:
    std::vector<spdlog::sink_ptr> sinks_;
    std::shared_ptr<spdlog::details::thread_pool> threadPool_;
    std::atomic<bool> initialised_{false};
};

class SpdlogContextManager : public IContextManager {
public:
    ~SpdlogContextManager() override;
    bool RegisterContext(const std::string& contextId, const std::string& description) override;
    void UnregisterContext() override;
    // The text is the record's payload as it is: braces are not format fields.
    void Log(LogLevel level, const std::string& text) override;

private:
    std::shared_ptr<spdlog::async_logger> logger_;
    std::string contextId_;
};

// Created and initialised on the first call; empty for good after a failed
// start.
std::shared_ptr<SpdlogBackend> GetSpdlogBackend();

}  // namespace vy::soa::log
