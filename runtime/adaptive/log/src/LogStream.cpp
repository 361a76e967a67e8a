#include <ara/log/logstream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <ara/log/logger.h>

#include "DltRecords.h"
#include "LogText.h"

namespace ara::log {

namespace detail {
void DltMessageRecordDeleter::operator()(DltMessageRecord* record) const noexcept {
    // DLT frees the buffer when a message is finished; one left open is freed here.
    if (record->data.buffer != nullptr) std::free(record->data.buffer);
    delete record;
}
}  // namespace detail

namespace {

detail::DltMessageRecord* newMessageRecord() {
    auto* record = new detail::DltMessageRecord;
    std::memset(&record->data, 0, sizeof record->data);
    return record;
}

bool startMessage(const Logger& logger, DltContextData& data, LogLevel level) {
    auto* context = const_cast<detail::DltContextRecord*>(logger.getContext());
    if (context == nullptr) return false;
    return dlt_user_log_write_start(&context->context, &data, static_cast<DltLogLevelType>(level)) > 0;
}

void finishMessage(DltContextData& data) {
    if (detail::localPrintOn().load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(detail::localPrintMutex());
        dlt_user_log_write_finish(&data);
        // DLT prints without flushing: on a pipe or a file the line would
        // wait for the buffer to fill.
        std::fflush(stdout);
    } else {
        dlt_user_log_write_finish(&data);
    }
}

}  // namespace

LogStream::LogStream(Logger& logger, LogLevel level)
    : contextId_(logger.getContextId()), level_(level), textBuffer_(vy::logtext::streamStart()) {
    enabled_ = logger.IsEnabled(level);
    messageData_.reset(newMessageRecord());
    if (enabled_ && logger.isRegistered()) dltActive_ = startMessage(logger, messageData_->data, level);
}

LogStream::LogStream(ara::core::BasicStringView<char> contextId, LogLevel level)
    : contextId_(contextId), level_(level), textBuffer_(vy::logtext::streamStart()), enabled_(true) {}

LogStream::LogStream(LogStream&& other) noexcept
    : contextId_(other.contextId_),
      level_(other.level_),
      textBuffer_(std::move(other.textBuffer_)),
      dltActive_(other.dltActive_),
      enabled_(other.enabled_),
      messageData_(std::move(other.messageData_)) {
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
        finishMessage(messageData_->data);
    } else {
        vy::logtext::printConsoleMessage(textBuffer_);
    }
}

void LogStream::Flush() {
    if (!enabled_) return;
    if (dltActive_) {
        finishMessage(messageData_->data);
        dltActive_ = false;
        DltContext* handle = messageData_->data.handle;
        if (handle != nullptr) {
            dltActive_ =
                dlt_user_log_write_start(handle, &messageData_->data, static_cast<DltLogLevelType>(level_)) > 0;
        }
        // After a refused start the rest goes the console path, after the
        // time text the stream was made with.
    } else {
        vy::logtext::printConsoleMessage(textBuffer_);
        textBuffer_.clear();
    }
}

LogStream& LogStream::operator<<(bool value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_bool(&messageData_->data, value ? 1 : 0);
    } else {
        textBuffer_ += value ? '1' : '0';
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint8_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint8(&messageData_->data, value);
    } else {
        textBuffer_ += static_cast<char>(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint16_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint16(&messageData_->data, value);
    } else {
        textBuffer_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint32_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint32(&messageData_->data, value);
    } else {
        textBuffer_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::uint64_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint64(&messageData_->data, value);
    } else {
        textBuffer_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::int8_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_int8(&messageData_->data, value);
    } else {
        textBuffer_ += static_cast<char>(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::int16_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_int16(&messageData_->data, value);
    } else {
        textBuffer_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::int32_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_int32(&messageData_->data, value);
    } else {
        textBuffer_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(std::int64_t value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_int64(&messageData_->data, value);
    } else {
        textBuffer_ += std::to_string(value);
    }
    return *this;
}

LogStream& LogStream::operator<<(float value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_float32(&messageData_->data, value);
    } else {
        vy::logtext::appendFloating(textBuffer_, static_cast<double>(value));
    }
    return *this;
}

LogStream& LogStream::operator<<(double value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_float64(&messageData_->data, value);
    } else {
        vy::logtext::appendFloating(textBuffer_, value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const char* value) {
    if (!enabled_ || value == nullptr) return *this;
    if (dltActive_) {
        dlt_user_log_write_string(&messageData_->data, value);
    } else {
        textBuffer_ += value;
    }
    return *this;
}

LogStream& LogStream::operator<<(ara::core::BasicStringView<char> value) {
    if (!enabled_) return *this;
    if (value.data() == nullptr) {
        if (!dltActive_ && value.size() != 0) throw std::logic_error("LogStream: string view of a null pointer");
        return *this;
    }
    if (dltActive_) {
        // DLT's sized strings carry a 16-bit length; longer views are cut
        // rather than wrapped around.
        const auto length = static_cast<std::uint16_t>(
            std::min<std::uint64_t>(value.size(), std::numeric_limits<std::uint16_t>::max()));
        dlt_user_log_write_sized_string(&messageData_->data, value.data(), length);
    } else {
        textBuffer_.append(value.data(), static_cast<std::size_t>(value.size()));
    }
    return *this;
}

LogStream& LogStream::operator<<(LogLevel value) {
    return *this << vy::logtext::levelText(static_cast<std::uint8_t>(value));
}

LogStream& LogStream::operator<<(const LogHex8& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint8_formatted(&messageData_->data, value.value, DLT_FORMAT_HEX8);
    } else {
        vy::logtext::appendHex(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogHex16& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint16_formatted(&messageData_->data, value.value, DLT_FORMAT_HEX16);
    } else {
        vy::logtext::appendHex(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogHex32& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint32_formatted(&messageData_->data, value.value, DLT_FORMAT_HEX32);
    } else {
        vy::logtext::appendHex(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogHex64& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint64_formatted(&messageData_->data, value.value, DLT_FORMAT_HEX64);
    } else {
        vy::logtext::appendHex(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogBin8& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint8_formatted(&messageData_->data, value.value, DLT_FORMAT_BIN8);
    } else {
        vy::logtext::appendBin(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogBin16& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint16_formatted(&messageData_->data, value.value, DLT_FORMAT_BIN16);
    } else {
        vy::logtext::appendBin(textBuffer_, value.value);
    }
    return *this;
}

// DLT has no 32- or 64-bit binary format: the value goes as a plain number.
LogStream& LogStream::operator<<(const LogBin32& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint32_formatted(&messageData_->data, value.value, DLT_FORMAT_DEFAULT);
    } else {
        vy::logtext::appendBin(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogBin64& value) {
    if (!enabled_) return *this;
    if (dltActive_) {
        dlt_user_log_write_uint64_formatted(&messageData_->data, value.value, DLT_FORMAT_DEFAULT);
    } else {
        vy::logtext::appendBin(textBuffer_, value.value);
    }
    return *this;
}

LogStream& LogStream::operator<<(const LogRawBuffer& value) {
    if (!enabled_ || value.buffer == nullptr) return *this;
    if (dltActive_) {
        dlt_user_log_write_raw_formatted(&messageData_->data, const_cast<void*>(value.buffer), value.size,
                                         DLT_FORMAT_DEFAULT);
    } else {
        textBuffer_.append(static_cast<const char*>(value.buffer), value.size);
    }
    return *this;
}

}  // namespace ara::log
