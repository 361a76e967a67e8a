#pragma once
// The log service components write to, and an in-memory one that keeps its
// records for whoever reads them (tests, a diagnostic dump).
//
//     auto log = cppmicroservices::logservice::makeLogService();
//     log->Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG, "ready");
//     log->WaitFor([](auto& records) { return !records.empty(); }, std::chrono::seconds(5));

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cppmicroservices::logservice {

enum SeverityLevel { LOG_ERROR = 1, LOG_WARNING = 2, LOG_INFO = 3, LOG_DEBUG = 4 };

class LogService {
public:
    virtual ~LogService() = default;
    virtual void Log(SeverityLevel level, const std::string& message) = 0;
};

struct LogRecord {
    SeverityLevel level;
    std::string message;
};

// Keeps every record, debug ones included; thread-safe.
class MemoryLogService : public LogService {
public:
    void Log(SeverityLevel level, const std::string& message) override;
    std::vector<LogRecord> Records() const;
    // The messages only, in order.
    std::vector<std::string> Messages() const;
    void Clear();
    // Waits until check holds for the records; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<LogRecord>&)>& check,
                 std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LogRecord> records_;
};

std::shared_ptr<MemoryLogService> makeLogService();

}  // namespace cppmicroservices::logservice
