/*
 * Collects log records in memory behind one mutex, so that some threads can append while others
 * copy the records out or block until the records satisfy a condition.
 */
#include "cppmicroservices/logservice/LogService.h"

namespace cppmicroservices::logservice {

void MemoryLogService::Log(SeverityLevel level, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({level, message});
    }
    // Runs after the inner scope has released the mutex, so a woken waiter can lock it at once.
    changed_.notify_all();
}

std::vector<LogRecord> MemoryLogService::Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

std::vector<std::string> MemoryLogService::Messages() const {
    std::vector<std::string> messages;
    for (auto& record : Records()) messages.push_back(record.message);
    return messages;
}

void MemoryLogService::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

bool MemoryLogService::WaitFor(const std::function<bool(const std::vector<LogRecord>&)>& check,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The check runs with mutex_ held, so it must not call back into this object; after a timeout
    // its last result is returned.
    return changed_.wait_for(lock, timeout, [&] { return check(records_); });
}

std::shared_ptr<MemoryLogService> makeLogService() { return std::make_shared<MemoryLogService>(); }

}  // namespace cppmicroservices::logservice
