#pragma once
// One logger and one open log stream: everything written forms one message
// until Flush, a level change or the end of the wrapper. One thread at a time.
//
//   posix::log::qv_log log("CTX1", "main", posix::log::Level::kInfo);
//   log << "value " << std::int32_t{42};
//   log.Flush();  // one message

#include <cstdint>
#include <memory>
#include <string>

#include <posix/log/common.h>
#include <posix/log/logger.h>

namespace posix::log {

class qv_log {
public:
    qv_log(std::string contextId, std::string description, Level level);
    // Emits what was written since the last flush.
    ~qv_log();
    qv_log(const qv_log&) = delete;
    qv_log& operator=(const qv_log&) = delete;

    // Emits the open message, registers the context again at the new level
    // (before the old registration goes) and opens a message at that level.
    void setLogLevel(Level level);
    void Flush();

    qv_log& operator<<(bool value);
    qv_log& operator<<(std::uint8_t value);
    qv_log& operator<<(std::uint16_t value);
    qv_log& operator<<(std::uint32_t value);
    qv_log& operator<<(std::uint64_t value);
    qv_log& operator<<(std::int8_t value);
    qv_log& operator<<(std::int16_t value);
    qv_log& operator<<(std::int32_t value);
    qv_log& operator<<(std::int64_t value);
    qv_log& operator<<(std::string value);
    qv_log& operator<<(const char* value);

private:
    std::unique_ptr<Logger> logger_;
    std::unique_ptr<LogStream> stream_;
    Level level_;
    std::string contextId_;
    std::string description_;
};

}  // namespace posix::log
