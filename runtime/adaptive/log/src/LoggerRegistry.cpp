// The process's loggers and its one-time DLT set-up.
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <ara/log/logger.h>

#include "DltRecords.h"
#include "DltStreamOps.h"
#include "LogSettings.h"

namespace ara::log {

namespace {

// Guards the registry's map and its tear-down. Made before the registry (the
// first CreateLogger takes it first), so it outlives the exit tear-down.
std::mutex& registryMutex() {
    // A function-local static is built on first use and thread-safely, so CreateLogger also works
    // from another file's static initialisers.
    static std::mutex mutex;
    return mutex;
}

// The match is exact and case-sensitive: "Info" gives kInfo, while "info", "Off" and an empty text
// all fall through to kWarn.
LogLevel parseLogLevel(const std::string& text) {
    static const std::pair<const char*, LogLevel> kLevels[] = {
        {"Fatal", LogLevel::kFatal}, {"Error", LogLevel::kError}, {"Warn", LogLevel::kWarn},
        {"Info", LogLevel::kInfo},   {"Debug", LogLevel::kDebug}, {"Verbose", LogLevel::kVerbose},
    };
    for (const auto& [name, level] : kLevels) {
        if (text == name) return level;
    }
    return LogLevel::kWarn;
}

class LoggerRegistry {
public:
    // Settings are read first because appId_ names both the fallback log file and the DLT
    // application. The application is registered before find() can create the first Logger, and
    // with it the first context.
    LoggerRegistry(std::string appId, std::string appDescription)
        : appId_(std::move(appId)), appDescription_(std::move(appDescription)) {
        dlt_log_init(4);
        std::string logMode = "Console";
        std::string logFilePath;
        if (auto settings = detail::readLogSettings()) {
            if (settings->appId) appId_ = *settings->appId;
            defaultLevel_ = parseLogLevel(settings->defaultLogLevel);
            logMode = settings->logMode;
            logFilePath = settings->logFilePath;
        } else {
            std::cerr << "ExecutionManifest.json is inaccessible. Ensure this file is present in the directory from "
                         "which the executable is run. Default LogLevel is 'Warn' and messages will be printed to the "
                         "console."
                      << std::flush;
        }
        setUpOutput(logMode, logFilePath);
        dlt_register_app(appId_.c_str(), appDescription_.c_str());
    }

    ~LoggerRegistry() {
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            // Contexts are given back while the application is still registered. The Logger
            // objects stay alive here and merely switch to the console path.
            for (auto& entry : loggers_) entry.second->unregisterContext();
            dlt_unregister_app();
        }
        // Each ~Logger() calls unregisterContext() again, which returns at once because
        // registered_ is already false, so no DLT call follows dlt_unregister_app().
        loggers_.clear();
    }

    LogLevel defaultLevel() const { return defaultLevel_; }

    // Under registryMutex().
    Logger& find(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description,
                 LogLevel level) {
        std::string key(contextId);
        auto it = loggers_.find(key);
        if (it == loggers_.end()) {
            // The Logger is built from contextId, not from key, so moving key in the same call is
            // harmless. It sits on the heap behind the unique_ptr, so a rehash caused by later ids
            // does not move it and references already handed out stay good.
            it = loggers_.emplace(std::move(key), std::make_unique<Logger>(contextId, description, level)).first;
        }
        return *it->second;
    }

private:
    // A mode other than "Console" or "File", an empty one included, changes nothing here.
    void setUpOutput(const std::string& logMode, const std::string& logFilePath) {
        if (logMode == "Console") {
            vy::logtext::enableLocalPrint();
        } else if (logMode == "File") {
            // With appId_ "APP1" and no path this is "APP1.dlt", relative to the working folder.
            const std::string file = logFilePath.empty() ? appId_ + ".dlt" : logFilePath;
            if (dlt_init_file(file.c_str()) < 0) {
                std::cerr << "Problem while trying to log to a file. So enabling console logging" << std::flush;
                vy::logtext::enableLocalPrint();
            } else {
                // Raises the file size limit to 4294967295, the largest 32-bit value.
                dlt_set_filesize_max(0xFFFFFFFFu);
            }
        }
    }

    std::string appId_;
    std::string appDescription_;
    LogLevel defaultLevel_ = LogLevel::kWarn;
    std::unordered_map<std::string, std::unique_ptr<Logger>> loggers_;
};

// Built by the first caller, under registryMutex().
LoggerRegistry& registry(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description) {
    // Only the first call's arguments reach the constructor; on later calls they are ignored here
    // and matter to find() alone.
    static LoggerRegistry instance{std::string(contextId), std::string(description)};
    return instance;
}

}  // namespace

Logger& CreateLogger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description,
                     LogLevel level) {
    // Held until the return, so that building the registry, the lookup and the insertion are one
    // step for other threads.
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry(contextId, description).find(contextId, description, level);
}

Logger& CreateLogger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description) {
    // Does not delegate to the overload above while holding the lock: std::mutex is not recursive.
    // The registry has to exist before defaultLevel() can be asked, since its constructor reads
    // the settings.
    std::lock_guard<std::mutex> lock(registryMutex());
    LoggerRegistry& instance = registry(contextId, description);
    return instance.find(contextId, description, instance.defaultLevel());
}

}  // namespace ara::log
