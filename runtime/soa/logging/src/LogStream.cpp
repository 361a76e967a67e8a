/*
 * Turns a chain of << operands into one log line and hands it to a context manager at most once,
 * on Flush or on destruction. A null context manager marks a disabled stream, for which the
 * operators format nothing. The text grows in the string line_ points to: a buffer borrowed from
 * the thread, or the stream's own string when there is none to borrow. Emit puts location and tag
 * in front just before sending, and the destructor then returns or donates the buffer for the
 * thread's next stream.
 */
#include "vy/soa/log/LogStream.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ios>
#include <locale>
#include <sstream>

#include "LoggerBackend.h"

namespace vy::soa::log {

namespace {

// Takes digits from the low end and inserts each at the front: 26 in base 16 gives 'A', then '1',
// so "1A". The base must lie between 2 and 16, the size of the digit table.
std::string ToBase(unsigned long value, unsigned base) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The loop below would produce an empty string for zero.
    if (value == 0) return "0";
    std::string out;
    while (value != 0) {
        out.insert(out.begin(), kDigits[value % base]);
        value /= base;
    }
    return out;
}

// The width is a minimum and cuts nothing: "2A" at width 4 becomes "002A", while "12345" stays
// whole.
std::string ZeroFill(std::string digits, std::size_t width) {
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// A new stream starts with the global locale, which could bring digit grouping or a decimal comma
// into log lines.
std::ostringstream ClassicStream() {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    return os;
}

// Uses the stream's default of six significant digits, so 1234567.0 comes out as "1.23457e+06".
std::string DefaultDouble(double value) {
    auto os = ClassicStream();
    os << value;
    return os.str();
}

// Each thread keeps the buffer of its last line for its next one, so a line
// past the small-string size costs no allocation. A stream takes it by
// pointer and gives it back the same way, so neither end copies or swaps a
// string. A stream opened while another is open on the same thread finds
// none and builds its line in its own string. Plain pointers, unlike a
// string object, stay usable while the thread's other thread-local objects
// are destroyed, and those may still log. The initial-exec model reads them
// without a call (a few bytes of the static thread-local block).
constexpr std::size_t kKeptLineCapacity = 4096;
__attribute__((tls_model("initial-exec"))) thread_local std::string* tSpareLine = nullptr;
// Once set, returned buffers are deleted instead of kept, because the owner that would free them
// at thread exit has already run.
__attribute__((tls_model("initial-exec"))) thread_local bool tSpareLineFreed = false;

struct SpareLineOwner {
    ~SpareLineOwner() {
        delete tSpareLine;
        // Streams opened later in the thread's teardown must find no buffer here, not the freed
        // one.
        tSpareLine = nullptr;
        tSpareLineFreed = true;
    }
};

// Ownership passes to the stream, and the null left behind stops a nested stream from writing into
// the same buffer. With nothing to take, the argument stays as it was, pointing at the stream's
// own string.
void TakeSpareLine(std::string*& line) {
    if (tSpareLine == nullptr) return;
    line = tSpareLine;
    tSpareLine = nullptr;
}

// Gives back a buffer taken from the thread, or keeps it for good when the
// thread already holds one (a stream opened inside this one kept its own).
void GiveBackSpareLine(std::string* line) {
    line->clear();
    if (tSpareLineFreed) {
        delete line;
        return;
    }
    // One huge line should not pin its memory for the life of the thread. The string is already
    // empty, so shrinking has no text to copy.
    if (line->capacity() > kKeptLineCapacity) line->shrink_to_fit();
    if (tSpareLine == nullptr) {
        // When two buffers compete, the one with the larger capacity stays and the other is
        // deleted.
        tSpareLine = line;
    } else if (line->capacity() > tSpareLine->capacity()) {
        delete tSpareLine;
        tSpareLine = line;
    } else {
        delete line;
    }
}

// A line built in the stream's own string becomes the thread's buffer when
// the thread has none or a smaller one.
__attribute__((noinline, cold)) void KeepSpareLine(std::string& line) {
    line.clear();
    // An oversized string is simply left to be freed with its stream.
    if (tSpareLineFreed || line.capacity() > kKeptLineCapacity) return;
    if (tSpareLine == nullptr) {
        // Constructed the first time a thread gets here, which registers the cleanup for thread
        // exit; threads with only short lines never need it.
        thread_local SpareLineOwner owner;
        tSpareLine = new std::string(std::move(line));
    } else if (line.capacity() > tSpareLine->capacity()) {
        // The smaller buffer moves into the dying stream's string and is freed with it.
        line.swap(*tSpareLine);
    }
}

// "[file:line] " and "[tag] " in front of the message, in one move of it.
// Out of line: most lines have neither.
__attribute__((noinline)) void Prefix(std::string& message, const std::string& file, int line, const std::string& tag) {
    char digits[16];
    // No file or a line below 1 means no location part. The length is kept because to_chars writes
    // no terminator.
    const std::size_t digitCount =
        file.empty() || line < 1 ? 0 : std::to_chars(digits, digits + sizeof digits, line).ptr - digits;
    // The 4 covers "[", ":" and "] ": "a.cpp" and 42 need 5 + 2 + 4 = 11 characters.
    const std::size_t located = digitCount == 0 ? 0 : file.size() + digitCount + 4;
    const std::size_t tagged = tag.empty() ? 0 : tag.size() + 3;
    if (located + tagged == 0) return;
    message.insert(0, located + tagged, ' ');
    // Must be read after the insert, which may have moved the text to new storage.
    char* p = message.data();
    const auto put = [&p](const char* text, std::size_t n) {
        std::memcpy(p, text, n);
        p += n;
    };
    if (located != 0) {
        put("[", 1);
        put(file.data(), file.size());
        put(":", 1);
        put(digits, digitCount);
        put("] ", 2);
    }
    if (tagged != 0) {
        put("[", 1);
        put(tag.data(), tag.size());
        put("] ", 2);
    }
}

}  // namespace

// Shared by Flush and the destructor. An empty line is not sent, even with a tag or location set,
// but still counts as flushed.
inline void LogStream::Emit() {
    if (flushed_ || !contextManager_ || line_->empty()) {
        flushed_ = true;
        return;
    }
    if (!file_.empty() || !tag_.empty()) Prefix(*line_, file_, lineNumber_, tag_);
    contextManager_->Log(level_, *line_);
    flushed_ = true;
    line_->clear();
}

// Keeps the manager alive through owner_. The raw pointer has to be initialised before owner_,
// since the move empties the argument; members initialise in declaration order.
LogStream::LogStream(std::shared_ptr<IContextManager> contextManager, LogLevel level)
    : contextManager_(contextManager.get()), owner_(std::move(contextManager)), level_(level) {
    // A disabled stream leaves the buffer for one that will write.
    if (contextManager_ != nullptr) TakeSpareLine(line_);
}

// Holds no share in the manager, so the caller must keep it alive until the stream is gone.
LogStream::LogStream(Borrowed, IContextManager* contextManager, LogLevel level)
    : contextManager_(contextManager), level_(level) {
    if (contextManager_ != nullptr) TakeSpareLine(line_);
}

// A line_ that points at the source's own string must be redirected to this object's own string; a
// borrowed buffer changes hands by pointer.
LogStream::LogStream(LogStream&& other) noexcept
    : contextManager_(other.contextManager_),
      owner_(std::move(other.owner_)),
      level_(other.level_),
      line_(other.line_ == &other.ownLine_ ? &ownLine_ : other.line_),
      ownLine_(std::move(other.ownLine_)),
      tag_(std::move(other.tag_)),
      file_(std::move(other.file_)),
      lineNumber_(other.lineNumber_),
      flushed_(other.flushed_) {
    other.contextManager_ = nullptr;
    // Without this, both destructors would give back the same buffer. The source also ends up
    // flushed, so it emits nothing.
    other.line_ = &other.ownLine_;
    other.ownLine_.clear();
    other.flushed_ = true;
}

LogStream::~LogStream() {
    // Has to come before the buffer is given back, because the text still lives in it.
    if (!flushed_) Emit();
    if (line_ != &ownLine_) {
        GiveBackSpareLine(line_);
    } else if (ownLine_.capacity() > std::string().capacity()) {
        KeepSpareLine(ownLine_);
    }
}

// Stored until Emit, so it may be called before or after the text is appended; the last call wins.
LogStream& LogStream::WithLocation(const std::string& file, int line) {
    file_ = file;
    lineNumber_ = line;
    return *this;
}

LogStream& LogStream::WithTag(const std::string& tag) {
    tag_ = tag;
    return *this;
}

LogStream& LogStream::operator<<(bool value) {
    if (contextManager_) *line_ += value ? "true" : "false";
    return *this;
}

// Character-sized integers print as numbers: an unsigned char holding 'A' gives "65".
LogStream& LogStream::operator<<(unsigned char value) { return *this << static_cast<unsigned long>(value); }
LogStream& LogStream::operator<<(signed char value) { return *this << static_cast<long>(value); }
LogStream& LogStream::operator<<(unsigned short value) { return *this << static_cast<unsigned long>(value); }
LogStream& LogStream::operator<<(short value) { return *this << static_cast<long>(value); }
LogStream& LogStream::operator<<(unsigned int value) { return *this << static_cast<unsigned long>(value); }
LogStream& LogStream::operator<<(int value) { return *this << static_cast<long>(value); }

LogStream& LogStream::operator<<(unsigned long value) {
    if (contextManager_) *line_ += std::to_string(value);
    return *this;
}

LogStream& LogStream::operator<<(long value) {
    if (contextManager_) *line_ += std::to_string(value);
    return *this;
}

LogStream& LogStream::operator<<(float value) { return *this << static_cast<double>(value); }

LogStream& LogStream::operator<<(double value) {
    if (contextManager_) *line_ += DefaultDouble(value);
    return *this;
}

LogStream& LogStream::operator<<(const std::thread::id& value) {
    if (contextManager_) {
        auto os = ClassicStream();  // plain digits whatever the global locale
        os << value;
        *line_ += os.str();
    }
    return *this;
}

LogStream& LogStream::operator<<(const void* value) {
    if (contextManager_) {
        char buf[32];
        // Sixteen upper-case digits at least, zero-filled: 0x1F prints as "0x000000000000001F".
        std::snprintf(buf, sizeof buf, "0x%016" PRIXPTR, reinterpret_cast<std::uintptr_t>(value));
        *line_ += buf;
    }
    return *this;
}

LogStream& LogStream::operator<<(LogLevel value) {
    static const char* const kNames[] = {"OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "VERBOSE"};
    // The names are indexed by the level's numeric value, so their order must follow the enum. A
    // value past the table appends nothing.
    const auto index = static_cast<unsigned>(value);
    if (contextManager_ && index < sizeof kNames / sizeof kNames[0]) *line_ += kNames[index];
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
// Widening keeps the sign, so a negative value reaches the long overload still negative.
void LogStream::AppendWithFormat(signed char value, Format format) {
    AppendWithFormat(static_cast<long>(value), format);
}
void LogStream::AppendWithFormat(short value, Format format) { AppendWithFormat(static_cast<long>(value), format); }
void LogStream::AppendWithFormat(int value, Format format) { AppendWithFormat(static_cast<long>(value), format); }
void LogStream::AppendWithFormat(float value, Format format) { AppendWithFormat(static_cast<double>(value), format); }

// Precision is the minimum digit count, not counting the prefix: 42 at precision 4 gives "0042" in
// decimal and "0x002A" in hex.
void LogStream::AppendWithFormat(unsigned long value, Format format) {
    const std::size_t width = format.precision;
    switch (format.type) {
    case kDec: *line_ += ZeroFill(ToBase(value, 10), width); break;
    case kOct: *line_ += "0" + ZeroFill(ToBase(value, 8), width); break;
    case kHex: *line_ += "0x" + ZeroFill(ToBase(value, 16), width); break;
    case kBin: *line_ += "0b" + ZeroFill(ToBase(value, 2), width == 0 ? 1 : width); break;
    default: *line_ += ToBase(value, 10); break;
    }
}

void LogStream::AppendWithFormat(long value, Format format) {
    // Such values are shown as their two's-complement bits: with a 64-bit long, -1 in hex is "0x"
    // and sixteen F digits.
    if (format.type > kDec && value < 0) {
        AppendWithFormat(static_cast<unsigned long>(value), format);
        return;
    }
    switch (format.type) {
    case kDec:
        // Zero-filling applies to non-negative values: 7 at precision 3 gives "007", -7 stays
        // "-7".
        if (value >= 0 && format.precision != 0) {
            *line_ += ZeroFill(ToBase(static_cast<unsigned long>(value), 10), format.precision);
        } else {
            *line_ += std::to_string(value);
        }
        break;
    case kOct: *line_ += "0" + ToBase(static_cast<unsigned long>(value), 8); break;
    case kHex: *line_ += "0x" + ToBase(static_cast<unsigned long>(value), 16); break;
    default: *line_ += std::to_string(value); break;
    }
}

void LogStream::AppendWithFormat(double value, Format format) {
    auto os = ClassicStream();
    // Precision counts decimals for fixed and scientific but significant digits for general:
    // 3.14159 at 2 gives "3.14", "3.14e+00" and "3.1".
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
    *line_ += os.str();
}

// Marks the stream as done, so the destructor does not send the line again.
void LogStream::Flush() { Emit(); }

}  // namespace vy::soa::log
