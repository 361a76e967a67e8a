#include "vy/soa/log/LogStream.h"

#include <cinttypes>
#include <cstdio>
#include <ios>
#include <locale>
#include <sstream>

#include "LoggerBackend.h"

namespace vy::soa::log {

namespace {

std::string ToBase(unsigned long value, unsigned base) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (value == 0) return "0";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), kDigits[value % base]);
        value /= base;
    }
    return out;
}

std::string ZeroFill(std::string digits, std::size_t width) {
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::ostringstream ClassicStream() {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    return os;
}

std::string DefaultDouble(double value) {
    auto os = ClassicStream();
    os << value;
    return os.str();
}

}  // namespace

LogStream::LogStream(std::shared_ptr<IContextManager> contextManager, LogLevel level)
    : contextManager_(std::move(contextManager)), level_(level) {}

LogStream::LogStream(LogStream&& other) noexcept
    : contextManager_(std::move(other.contextManager_)),
      level_(other.level_),
      message_(std::move(other.message_)),
      tag_(std::move(other.tag_)),
      file_(std::move(other.file_)),
      line_(other.line_),
      flushed_(other.flushed_) {
    other.contextManager_.reset();
    other.message_.clear();
    other.flushed_ = true;
}

LogStream::~LogStream() {
    if (!flushed_) Flush();
}

LogStream& LogStream::WithLocation(const std::string& file, int line) {
    file_ = file;
    line_ = line;
    return *this;
}

LogStream& LogStream::WithTag(const std::string& tag) {
    tag_ = tag;
    return *this;
}

LogStream& LogStream::operator<<(bool value) {
    if (contextManager_) message_ += value ? "true" : "false";
    return *this;
}

LogStream& LogStream::operator<<(const std::string& value) {
    if (contextManager_) message_ += value;
    return *this;
}

LogStream& LogStream::operator<<(const char* value) {
    if (contextManager_ && value != nullptr) message_ += value;
    return *this;
}

LogStream& LogStream::operator<<(unsigned char value) { return *this << static_cast<unsigned long>(value); }
LogStream& LogStream::operator<<(signed char value) { return *this << static_cast<long>(value); }
LogStream& LogStream::operator<<(unsigned short value) { return *this << static_cast<unsigned long>(value); }
LogStream& LogStream::operator<<(short value) { return *this << static_cast<long>(value); }
LogStream& LogStream::operator<<(unsigned int value) { return *this << static_cast<unsigned long>(value); }
LogStream& LogStream::operator<<(int value) { return *this << static_cast<long>(value); }

LogStream& LogStream::operator<<(unsigned long value) {
    if (contextManager_) message_ += std::to_string(value);
    return *this;
}

LogStream& LogStream::operator<<(long value) {
    if (contextManager_) message_ += std::to_string(value);
    return *this;
}

LogStream& LogStream::operator<<(float value) { return *this << static_cast<double>(value); }

LogStream& LogStream::operator<<(double value) {
    if (contextManager_) message_ += DefaultDouble(value);
    return *this;
}

LogStream& LogStream::operator<<(const std::thread::id& value) {
    if (contextManager_) {
        auto os = ClassicStream();  // plain digits whatever the global locale
        os << value;
        message_ += os.str();
    }
    return *this;
}

LogStream& LogStream::operator<<(const void* value) {
    if (contextManager_) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(value));
        message_ += buf;
    }
    return *this;
}

LogStream& LogStream::operator<<(LogLevel value) {
    static const char* const kNames[] = {"OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERBOSE"};
    const auto index = static_cast<unsigned>(value);
    if (contextManager_ && index < sizeof kNames / sizeof kNames[0]) message_ += kNames[index];
    return *this;
}

void LogStream::AppendWithFormat(unsigned char value, Format format) {
    AppendWithFormat(static_cast<unsigned long>(value), format);
}
void LogStream::AppendWithFormat(unsigned short value, Format format) {
    AppendWithFormat(static_cast<unsigned long>(value), format);
}
void LogStream::AppendWithFormat(unsigned int value, Format format) {
    AppendWithFormat(static_cast<unsigned long>(value), format);
}
void LogStream::AppendWithFormat(signed char value, Format format) {
    AppendWithFormat(static_cast<long>(value), format);
}
void LogStream::AppendWithFormat(short value, Format format) { AppendWithFormat(static_cast<long>(value), format); }
void LogStream::AppendWithFormat(int value, Format format) { AppendWithFormat(static_cast<long>(value), format); }
void LogStream::AppendWithFormat(float value, Format format) { AppendWithFormat(static_cast<double>(value), format); }

void LogStream::AppendWithFormat(unsigned long value, Format format) {
    const std::size_t width = format.precision;
    switch (format.type) {
    case kDec: message_ += ZeroFill(ToBase(value, 10), width); break;
    case kOct: message_ += "0" + ZeroFill(ToBase(value, 8), width); break;
    case kHex: message_ += "0x" + ZeroFill(ToBase(value, 16), width); break;
    case kBin: message_ += "0b" + ZeroFill(ToBase(value, 2), width == 0 ? 1 : width); break;
    default: message_ += ToBase(value, 10); break;
    }
}

void LogStream::AppendWithFormat(long value, Format format) {
    if (format.type > kDec && value < 0) {
        AppendWithFormat(static_cast<unsigned long>(value), format);
        return;
    }
    switch (format.type) {
    case kDec:
        if (value >= 0 && format.precision != 0) {
            message_ += ZeroFill(ToBase(static_cast<unsigned long>(value), 10), format.precision);
        } else {
            message_ += std::to_string(value);
        }
        break;
    case kOct: message_ += "0" + ToBase(static_cast<unsigned long>(value), 8); break;
    case kHex: message_ += "0x" + ToBase(static_cast<unsigned long>(value), 16); break;
    default: message_ += std::to_string(value); break;
    }
}

void LogStream::AppendWithFormat(double value, Format format) {
    auto os = ClassicStream();
    switch (format.type) {
    case kFixed:
        os << std::fixed;
        os.precision(format.precision);
        break;
    case kScientific:
        os << std::scientific;
        os.precision(format.precision);
        break;
    case kGeneral: os.precision(format.precision); break;
    case kHexFloat: os << std::hexfloat; break;
    default: break;
    }
    os << value;
    message_ += os.str();
}

void LogStream::Flush() {
    if (flushed_ || !contextManager_ || message_.empty()) {
        flushed_ = true;
        return;
    }
    const bool located = !file_.empty() && line_ >= 1;
    if (!located && tag_.empty()) {
        // The common line without prefixes goes out without another copy.
        contextManager_->Log(level_, message_);
    } else {
        std::string text;
        if (located) text += "[" + file_ + ":" + std::to_string(line_) + "] ";
        if (!tag_.empty()) text += "[" + tag_ + "] ";
        text += message_;
        contextManager_->Log(level_, text);
    }
    flushed_ = true;
    message_.clear();
}

}  // namespace vy::soa::log
