#include "vy/soa/log/Logger.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "ExecutionManifest.h"
#include "LoggerBackend.h"

namespace vy::soa::log {

struct LoggerImpl {
    std::string contextId;
    std::string description;
    std::atomic<LogLevel> threshold;
    std::shared_ptr<IContextManager> contextManager;
};

namespace {

struct LoggerRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Logger>> loggers;
};

// Never destroyed, nor are its loggers: threads that outlive main (detached
// ones, late destructors) still log through their references while the
// process ends. The back end's exit handler releases the contexts instead.
LoggerRegistry& Registry() {
    static LoggerRegistry* const registry = new LoggerRegistry;
    return *registry;
}

const std::unordered_map<std::string, LogLevel>& LevelNames() {
    static const std::unordered_map<std::string, LogLevel> names{
        {"Off", LogLevel::Off},   {"Fatal", LogLevel::Fatal}, {"Error", LogLevel::Error},     {"Warn", LogLevel::Warn},
        {"Info", LogLevel::Info}, {"Debug", LogLevel::Debug}, {"Verbose", LogLevel::Verbose},
    };
    return names;
}

std::once_flag gUnknownLevelOnce;

// Set while CreateLogger builds a logger whose back end it has just fetched,
// so the line about an unknown back end name is printed once for it.
thread_local bool tBackendReported = false;

struct BackendReported {
    BackendReported() { tBackendReported = true; }
    ~BackendReported() { tBackendReported = false; }
};

}  // namespace

Logger::Logger(const std::string& contextId, const std::string& description, LogLevel level)
    : impl_(std::make_unique<LoggerImpl>()) {
    impl_->contextId = contextId;
    impl_->description = description;
    impl_->threshold.store(level, std::memory_order_relaxed);
    std::shared_ptr<ILoggerBackend> backend = GetLoggerBackend(!tBackendReported);
    if (!backend) {
        std::cerr << "Failed to get log backend" << std::endl;
    } else {
        impl_->contextManager = backend->CreateContextManager();
    }
    if (impl_->contextManager && !impl_->contextManager->RegisterContext(contextId, description)) {
        std::cerr << "Failed to register context: " << contextId << std::endl;
    }
}

Logger::~Logger() {
    if (impl_ && impl_->contextManager) {
        impl_->contextManager->UnregisterContext();
        impl_->contextManager.reset();
    }
}

namespace {

// Inline, so members reach it without a call through the library's exported
// symbols (which goes through its procedure linkage table).
inline bool Enabled(const LoggerImpl& impl, LogLevel level) {
    if (level == LogLevel::Off) return false;
    const LogLevel threshold = impl.threshold.load(std::memory_order_relaxed);
    return threshold != LogLevel::Off && threshold >= level;
}

}  // namespace

bool Logger::IsEnabled(LogLevel level) const { return Enabled(*impl_, level); }

void Logger::SetThreshold(LogLevel level) { impl_->threshold.store(level, std::memory_order_relaxed); }

inline LogStream Logger::Open(LogLevel level) const {
    return LogStream(LogStream::Borrowed{}, Enabled(*impl_, level) ? impl_->contextManager.get() : nullptr, level);
}

LogStream Logger::WithLevel(LogLevel level) const { return Open(level); }
LogStream Logger::LogFatal() const { return Open(LogLevel::Fatal); }
LogStream Logger::LogError() const { return Open(LogLevel::Error); }
LogStream Logger::LogWarn() const { return Open(LogLevel::Warn); }
LogStream Logger::LogInfo() const { return Open(LogLevel::Info); }
LogStream Logger::LogDebug() const { return Open(LogLevel::Debug); }
LogStream Logger::LogVerbose() const { return Open(LogLevel::Verbose); }

Logger& CreateLogger(const std::string& contextId, const std::string& description, LogLevel level) {
    auto& registry = Registry();
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.loggers.find(contextId);
        if (it != registry.loggers.end()) return *it->second;
    }
    // The back end starts, and tells the connection-state handler, before the
    // registry lock is taken: a handler may itself create loggers. An unknown
    // back end name is reported here, so before the back end's own start line.
    (void)GetLoggerBackend();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.loggers.find(contextId);
    if (it != registry.loggers.end()) return *it->second;
    std::unique_ptr<Logger> logger;
    {
        const BackendReported reported;
        logger = std::make_unique<Logger>(contextId, description, level);
    }
    Logger& ref = *logger;
    registry.loggers.emplace(contextId, std::move(logger));
    return ref;
}

Logger& CreateLogger(const std::string& contextId, const std::string& description) {
    const std::string& name = manifest_utils::GetExecutionManifest({}).defaultLogLevel;
    LogLevel level = LogLevel::Warn;
    if (!name.empty()) {
        const auto& names = LevelNames();
        auto it = names.find(name);
        if (it != names.end()) {
            level = it->second;
        } else {
            std::call_once(gUnknownLevelOnce, [&] {
                std::cerr << "soa:log:unknownLogLevel: '" << name << "', defaulting to Warn" << std::endl;
            });
        }
    }
    return CreateLogger(contextId, description, level);
}

}  // namespace vy::soa::log
