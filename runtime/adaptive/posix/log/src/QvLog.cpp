/*
 * Keeps one Logger and one LogStream together so that values written in separate statements join
 * one message. The stream points into the logger's DLT context, so it is made after the logger and
 * ended before it, in the destructor and on a level change alike. The operators pass each value to
 * the stream and return the wrapper.
 */
#include <posix/log/qv_log.h>

#include <utility>

namespace posix::log {

qv_log::qv_log(std::string contextId, std::string description, Level level)
    : level_(level), contextId_(std::move(contextId)), description_(std::move(description)) {
    // Uses the members, as the parameters have been moved from. The level is converted by number,
    // so Level and LogLevel must keep equal values.
    logger_ = std::make_unique<Logger>(contextId_, description_, static_cast<LogLevel>(level_));
    stream_ = std::make_unique<LogStream>(*logger_, static_cast<LogLevel>(level_));
}

qv_log::~qv_log() {
    // The stream ends (emitting its message) before its logger goes.
    stream_.reset();
    logger_.reset();
}

void qv_log::setLogLevel(Level level) {
    // Emits the open message at the old level while its logger still exists.
    stream_.reset();
    level_ = level;
    auto logger = std::make_unique<Logger>(contextId_, description_, static_cast<LogLevel>(level_));
    // The old logger is destroyed here, after the new one has registered, so the context id is
    // registered twice for a moment.
    logger_ = std::move(logger);
    stream_ = std::make_unique<LogStream>(*logger_, static_cast<LogLevel>(level_));
}

// The stream stays open at the same level, ready for the next message.
void qv_log::Flush() { stream_->Flush(); }

qv_log& qv_log::operator<<(bool value) {
    *stream_ << value;
    // Returning the wrapper, not the stream, keeps a chain of << on this object.
    return *this;
}
qv_log& qv_log::operator<<(std::uint8_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::uint16_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::uint32_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::uint64_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::int8_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::int16_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::int32_t value) {
    *stream_ << value;
    return *this;
}
qv_log& qv_log::operator<<(std::int64_t value) {
    *stream_ << value;
    return *this;
}
// Taken by value and moved on, so a temporary string is not copied here.
qv_log& qv_log::operator<<(std::string value) {
    *stream_ << std::move(value);
    return *this;
}
qv_log& qv_log::operator<<(const char* value) {
    *stream_ << value;
    return *this;
}

}  // namespace posix::log
