/*
 * Turns one chain of << values into one log message, sent either to DLT or to the console. The
 * constructor makes that choice once: a level the logger does not enable leaves the stream inert,
 * a started DLT message takes typed arguments, and otherwise text gathers in a buffer. Each
 * operator<< goes through put(), which hands the current target to the formatting helpers of
 * vy::logtext. Flush() ends the message and opens the next, and the destructor emits whatever is
 * still open. A stream uses its logger's DLT context until it ends, so the logger must outlive it.
 */
#include <posix/log/logstream.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <posix/log/logger.h>

#include "DltRecords.h"
#include "DltStreamOps.h"

namespace posix::log {

namespace detail {
// Defined here because the record is a complete type here. The constructor zeroes the data, so a
// stream that never started a DLT message has a null buffer and nothing to free.
void DltMessageRecordDeleter::operator()(DltMessageRecord* record) const noexcept {
    // DLT frees the buffer when a message is finished; one left open is freed here.
    if (record->data.buffer != nullptr) std::free(record->data.buffer);
    // Last, since the buffer pointer checked above is stored inside the record.
    delete record;
}
}  // namespace detail

using vy::logtext::Target;

// The level is kept for Flush(), which must start the next DLT message at the same one.
LogStream::LogStream(Logger& logger, LogLevel level) : level_(level), textBuffer_(vy::logtext::streamStart()) {
    // Asked once: a threshold changed later does not affect a stream that already exists.
    enabled_ = logger.IsEnabled(level);
    // Made on the console path too, because put() takes the address of its data for any enabled
    // stream.
    messageData_.reset(new detail::DltMessageRecord);
    std::memset(&messageData_->data, 0, sizeof messageData_->data);
    // DLT takes a non-const context, while getContext() returns a const one.
    auto* context = const_cast<detail::DltContextRecord*>(logger.getContext());
    if (enabled_ && logger.isRegistered() && context != nullptr) {
        // Only a result above 0 means that a message is open. With 0 or a negative error code the
        // values go to the text buffer instead.
        dltActive_ =
            dlt_user_log_write_start(&context->context, &messageData_->data, static_cast<DltLogLevelType>(level)) > 0;
    }
}

// An enabled stream emits even when nothing was written since the last Flush(); on the console
// that gives an empty line.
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

// Unlike emit(), this leaves the stream ready for another message. If DLT does not start the next
// one, the stream stays on the text buffer for the rest of its life.
void LogStream::Flush() {
    if (!enabled_) return;
    if (dltActive_) {
        vy::logtext::finishMessage(messageData_->data);
        // The message data still names the context it was started with, so no reference to the
        // logger has to be kept.
        DltContext* handle = messageData_->data.handle;
        dltActive_ = handle != nullptr &&
                     dlt_user_log_write_start(handle, &messageData_->data, static_cast<DltLogLevelType>(level_)) > 0;
    } else {
        vy::logtext::printConsoleMessage(textBuffer_);
        // Also drops the text from streamStart(). After "x", Flush(), "y", Flush() the second
        // message is a bare "y".
        textBuffer_.clear();
    }
}

// Runs the writer before returning, so the operators can capture their arguments by reference. A
// disabled stream skips the writer and formats nothing.
template <typename Write>
LogStream& LogStream::put(Write write) {
    if (enabled_) write(Target{&messageData_->data, dltActive_, textBuffer_});
    return *this;
}

LogStream& LogStream::operator<<(bool value) {
    return put([&](Target t) { vy::logtext::put(t, value); });
}
// On the console a std::uint8_t appears as a character: 65 gives "A".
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

// The targets differ at a zero byte: DLT gets a C string that ends there ("up to\0here" arrives as
// "up to"), while the console text keeps the full length.
LogStream& LogStream::operator<<(std::string value) {
    return put([&](Target t) {
        if (t.dlt) {
            vy::logtext::putCString(t, value.c_str());
        } else {
            t.text += value;
        }
    });
}

LogStream& LogStream::operator<<(const char* value) {
    return put([&](Target t) { vy::logtext::putCString(t, value); });
}

// On the console the digits have no prefix: LogHex16{255} gives "ff".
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
// Console digits have no leading zeros: 5 gives "101" and 0 gives "0".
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
LogStream& LogStream::operator<<(const LogRawBuffer& v) {
    return put([&](Target t) { vy::logtext::putRaw(t, v.buffer, v.size); });
}

}  // namespace posix::log
