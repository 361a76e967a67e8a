/*
 * Sets up DLT for the process and ties each Logger to one DLT context. initLogging() builds a
 * single registry, which chooses local printing, a file or neither and registers the application;
 * its destruction at exit unregisters it. A Logger registers its own context on construction and
 * gives it back once, on unregisterContext() or destruction. When DLT refuses the context the
 * logger still works, with its own threshold deciding which levels are enabled.
 */
#include <posix/log/logger.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "DltRecords.h"
#include "DltStreamOps.h"

namespace posix::log {

// Out of line because the public header knows the record only as an opaque type.
void detail::DltContextRecordDeleter::operator()(DltContextRecord* record) const noexcept { delete record; }

namespace {

// The process's DLT set-up, made by the first initLogging and torn down at
// exit. Loggers are built by the application; the map stays empty.
class LoggerRegistry {
public:
    LoggerRegistry(std::string appId, std::string appDescription, Mode mode, std::string logFilePath, Level level)
        : appId_(std::move(appId)), defaultLevel_(level), logFilePath_(std::move(logFilePath)), mode_(mode) {
        // Comes first, so that DLT's own diagnostics are already off for the calls below.
        dlt_log_init(4);
        // The mode is compared as a whole, not as bit flags: 6, which is 4 and 2 together, matches
        // neither branch.
        if (mode_ == Mode::kConsole) {
            vy::logtext::enableLocalPrint();
        } else if (mode_ == Mode::kFile) {
            // The default name uses the full application id, so "TARGETAPP" gives "TARGETAPP.dlt"
            // in the working directory.
            const std::string file = logFilePath_.empty() ? appId_ + ".dlt" : logFilePath_;
            if (dlt_init_file(file.c_str()) < 0) {
                std::cerr << "Problem while trying to log to a file. So enabling console logging" << std::flush;
                vy::logtext::enableLocalPrint();
            } else {
                // The largest 32-bit value, so the file may grow to 4294967295 bytes.
                dlt_set_filesize_max(0xFFFFFFFFu);
            }
        }
        dlt_register_app(appId_.c_str(), appDescription.c_str());
    }

    ~LoggerRegistry() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Contexts are given back before the application they belong to.
            for (auto& entry : loggers_) entry.second->unregisterContext();
            dlt_unregister_app();
        }
        loggers_.clear();
    }

private:
    std::string appId_;
    [[maybe_unused]] Level defaultLevel_;  // recorded, no further effect
    std::string logFilePath_;
    Mode mode_;
    std::map<std::string, std::unique_ptr<Logger>> loggers_;
    std::mutex mutex_;
};

std::unique_ptr<LoggerRegistry>& registry() {
    static std::unique_ptr<LoggerRegistry> instance;
    return instance;
}

}  // namespace

void initLogging(std::string appId, std::string appDescription, Mode mode, std::string logFilePath, Level level) {
    // Later calls return without using their arguments, and concurrent ones wait until the first
    // has finished. If the set-up throws, the next call tries again.
    static std::once_flag once;
    std::call_once(once, [&] {
        // Made before the holder, so that it is torn down before DLT's own
        // exit handler (which its set-up installs) runs.
        auto made = std::make_unique<LoggerRegistry>(std::move(appId), std::move(appDescription), mode,
                                                     std::move(logFilePath), level);
        registry() = std::move(made);
    });
}

Logger::Logger(const std::string& contextId, const std::string& description, LogLevel level)
    : contextId_(contextId), threshold_(level), dltContext_(new detail::DltContextRecord) {
    registered_ =
        vy::logtext::registerContext(dltContext_->context, contextId_, description.c_str(), static_cast<int>(level));
    // A null record together with registered_ false marks a refused context; streams then take the
    // console path.
    if (!registered_) dltContext_.reset();
}

Logger::~Logger() { unregisterContext(); }

bool Logger::IsEnabled(LogLevel level) const {
    // A null context leaves the threshold to decide: at kInfo (4), levels 1 to 4 are enabled and 0
    // and 5 to 7 are not.
    return vy::logtext::isEnabled(registered_ && dltContext_ ? &dltContext_->context : nullptr,
                                  static_cast<int>(threshold_), static_cast<int>(level));
}

// Can be called repeatedly, so the destructor may follow an explicit call. Streams of this logger
// must have ended before, since they hold a pointer into the record.
void Logger::unregisterContext() {
    if (!registered_) return;
    // Before the reset, because DLT needs the record to find the context.
    dlt_unregister_context(&dltContext_->context);
    dltContext_.reset();
    registered_ = false;
}

}  // namespace posix::log
