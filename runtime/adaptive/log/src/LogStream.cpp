/*
 * Builds one log message over a stream's lifetime, either as an open DLT message or as text for
 * the console. The constructor settles whether the stream is enabled and tries to open a DLT
 * message; inserters then go through put(), which hands the vy::logtext writers a Target made of
 * the DLT data, the dltActive_ flag and the text buffer. The destructor emits whichever form
 * dltActive_ selects, and Flush() does so early and carries on. enabled_ gates all of this, so a
 * stream with it false neither collects nor emits.
 */
#include <ara/log/logstream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <ara/log/logger.h>

#include "DltRecords.h"
#include "DltStreamOps.h"

namespace ara::log {

namespace detail {
void DltMessageRecordDeleter::operator()(DltMessageRecord* record) const noexcept {
    // DLT frees the buffer when a message is finished; one left open is freed here.
    if (record->data.buffer != nullptr) std::free(record->data.buffer);
    delete record;
}
}  // namespace detail

namespace {

using vy::logtext::Target;

// The zeroing matters: the deleter tests data.buffer and Flush() tests data.handle, and plain new
// leaves both indeterminate. Without it, a stream that never opened a message would free a garbage
// pointer.
detail::DltMessageRecord* newMessageRecord() {
    auto* record = new detail::DltMessageRecord;
    std::memset(&record->data, 0, sizeof record->data);
    return record;
}

// False when the logger has no DLT context or DLT does not open the message (a result of 0 or
// below); an enabled stream then collects text instead.
bool startMessage(const Logger& logger, DltContextData& data, LogLevel level) {
    // getContext() hands out a const record, while the DLT C call takes a mutable context.
    auto* context = const_cast<detail::DltContextRecord*>(logger.getContext());
    if (context == nullptr) return false;
    return dlt_user_log_write_start(&context->context, &data, static_cast<DltLogLevelType>(level)) > 0;
}

}  // namespace

LogStream::LogStream(Logger& logger, LogLevel level)
    : contextId_(logger.getContextId()), level_(level), textBuffer_(vy::logtext::streamStart()) {
    enabled_ = logger.IsEnabled(level);
    messageData_.reset(newMessageRecord());
    if (enabled_ && logger.isRegistered()) dltActive_ = startMessage(logger, messageData_->data, level);
}

// No message record is made: messageData_ stays null and dltActive_ false, and emit(), Flush() and
// put() look at one of these before they dereference the record.
LogStream::LogStream(ara::core::BasicStringView<char> contextId, LogLevel level)
    : contextId_(contextId), level_(level), textBuffer_(vy::logtext::streamStart()), enabled_(true) {}

LogStream::LogStream(LogStream&& other) noexcept
    : contextId_(other.contextId_),
      level_(other.level_),
      textBuffer_(std::move(other.textBuffer_)),
      dltActive_(other.dltActive_),
      enabled_(other.enabled_),
      messageData_(std::move(other.messageData_)) {
    // A moved-from string may still hold text, hence the explicit clear. Resetting enabled_ is
    // what stops the source's destructor from emitting the message a second time.
    other.contextId_ = {};
    other.textBuffer_.clear();
    other.dltActive_ = false;
    other.enabled_ = false;
}

LogStream::~LogStream() {
    if (enabled_) emit();
}

void LogStream::emit() {
    if (dltActive_) {
        vy::logtext::finishMessage(messageData_->data);
    } else {
        vy::logtext::printConsoleMessage(textBuffer_);
    }
}

void LogStream::Flush() {
    if (!enabled_) return;
    if (dltActive_) {
        vy::logtext::finishMessage(messageData_->data);
        // Cleared before the restart, so that with a null handle the finished message is not
        // written to or finished again.
        dltActive_ = false;
        // The stream keeps no reference to its logger, so the context for the next message is read
        // back from the message data.
        DltContext* handle = messageData_->data.handle;
        if (handle != nullptr) {
            dltActive_ =
                dlt_user_log_write_start(handle, &messageData_->data, static_cast<DltLogLevelType>(level_)) > 0;
        }
        // After a refused start the rest goes the console path, after the
        // time text the stream was made with.
    } else {
        vy::logtext::printConsoleMessage(textBuffer_);
        // Without this the destructor, which emits again, would repeat the text just printed.
        textBuffer_.clear();
    }
}

template <typename Write>
LogStream& LogStream::put(Write write) {
    // write runs before put() returns, so the inserters' lambdas can capture their argument by
    // reference.
    if (enabled_) write(Target{messageData_ ? &messageData_->data : nullptr, dltActive_, textBuffer_});
    return *this;
}

// This and the numeric inserters below pass value on in its declared type, so nothing is widened
// or converted before vy::logtext::put sees it.
LogStream& LogStream::operator<<(bool value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::uint8_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::uint16_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::uint32_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::uint64_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::int8_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::int16_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::int32_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(std::int64_t value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(float value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(double value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
LogStream& LogStream::operator<<(const char* value) {
    return put([&](Target t) { vy::logtext::putCString(t, value); });
}

LogStream& LogStream::operator<<(ara::core::BasicStringView<char> value) {
    // Tested ahead of the pointer, so a disabled stream does not throw on a null view.
    if (!enabled_) return *this;
    if (value.data() == nullptr) {
        // With a null pointer, size 0 counts as an empty string and size 3 throws, the latter just
        // while text is being collected.
        if (!dltActive_ && value.size() != 0) throw std::logic_error("LogStream: string view of a null pointer");
        return *this;
    }
    return put([&](Target t) { vy::logtext::putSized(t, value.data(), value.size()); });
}

LogStream& LogStream::operator<<(LogLevel value) {
    return *this << vy::logtext::levelText(static_cast<std::uint8_t>(value));
}

// The wrapper's field type carries the width: HexFormat(std::int8_t{-1}) arrives here as the 8-bit
// value 255, not as a sign-extended 32-bit one.
LogStream& LogStream::operator<<(const LogHex8& v) {
    return put([&](Target t) { vy::logtext::putHex(t, v.value); });
}
LogStream& LogStream::operator<<(const LogHex16& v) {
    return put([&](Target t) { vy::logtext::putHex(t, v.value); });
}
LogStream& LogStream::operator<<(const LogHex32& v) {
    return put([&](Target t) { vy::logtext::putHex(t, v.value); });
}
LogStream& LogStream::operator<<(const LogHex64& v) {
    return put([&](Target t) { vy::logtext::putHex(t, v.value); });
}
// As with the hex forms, BinFormat(std::int8_t{-2}) arrives as the 8-bit value 254.
LogStream& LogStream::operator<<(const LogBin8& v) {
    return put([&](Target t) { vy::logtext::putBin(t, v.value); });
}
LogStream& LogStream::operator<<(const LogBin16& v) {
    return put([&](Target t) { vy::logtext::putBin(t, v.value); });
}
LogStream& LogStream::operator<<(const LogBin32& v) {
    return put([&](Target t) { vy::logtext::putBin(t, v.value); });
}
LogStream& LogStream::operator<<(const LogBin64& v) {
    return put([&](Target t) { vy::logtext::putBin(t, v.value); });
}
// The size is 16 bits wide, so one insertion carries at most 65535 bytes.
LogStream& LogStream::operator<<(const LogRawBuffer& v) {
    return put([&](Target t) { vy::logtext::putRaw(t, v.buffer, v.size); });
}

}  // namespace ara::log
