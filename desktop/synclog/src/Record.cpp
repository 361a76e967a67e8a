/*
 * Turns records into the text lines of the log: tab-separated fields with line breaks replaced,
 * broken UTF-16 repaired and the length capped. formatRecordLine joins the fields through the name
 * tables and the helpers, and truncates last so that the limit covers the entire line. The
 * functions share no mutable state and need no lock.
 */
#include "settings/synclog/Record.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "fl/i18n/utf.h"

namespace settings::synclog {

namespace {

// These tables are indexed by the numeric value of the enumerator, so their order must follow the
// enums, and a new enumerator needs its name at the same position.
constexpr const char* kFunctionNames[] = {
    "session",
    "findOutOfSyncSettings",
    "setSyncedSettings",
    "applyCachedCloudValuesOnLoad",
    "constructAndReturnSettings",
    "onPersonalValueSet",
    "optIn",
    "logger",
};
constexpr const char* kActionNames[] = {
    "-",
    "CloudApply",
    "DrainCache",
    "DrainCachedCloudApply",
    "Compare",
    "SyncFailedEvent",
    "PersonalValueSetEvent",
    "RegisterSynchronizableNode",
};
constexpr const char* kResultNames[] = {
    "Begin",
    "Entry",
    "Exit",
    "Abort",
    "NoCoord",
    "Skipped",
    "Ok",
    "Fail",
    "Deferred",
    "NotLoadedNoCoord",
    "NotLoadedNoPath",
    "NotLoadedNoNode",
    "NotSetLocally",
    "OutOfSync",
    "Changed",
    "Dropped",
    "Emitted",
};

// N is deduced from the table, so a value past its end yields "UNKNOWN" instead of a read beyond
// the array.
template <typename Enum, std::size_t N>
const char* nameOf(Enum value, const char* const (&names)[N]) {
    const auto index = static_cast<std::uint8_t>(value);
    return index < N ? names[index] : "UNKNOWN";
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// "YYYY-MM-DDTHH:MM:SS.mmmZ". Floor division keeps a time before the epoch
// on the right second with milliseconds 000-999.
void appendTime(std::string& out, RecordTime time) {
    const std::int64_t ns = time.time_since_epoch().count();
    std::int64_t seconds = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    // From the remainder, not from seconds * 10^9, which overflows near the
    // earliest time the clock holds.
    if (rest < 0) {
        // One nanosecond before the epoch, seconds 0 and rest -1 become -1 and 999999999, printed
        // as 1969-12-31T23:59:59.999Z.
        --seconds;
        rest += 1000000000;
    }
    const std::int64_t millis = rest / 1000000;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[48];
    // A time that cannot be split prints as 1900-01-00T00:00:00 plus its milliseconds, so the line
    // keeps its shape.
    if (::gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    out.append(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void truncateLine(std::string& line, std::size_t limit) {
    if (line.size() <= limit) return;
    std::size_t keep = 0;
    // Steps back to the start of a character: if keep is 50 inside one that occupies bytes 49 to
    // 51, it becomes 49 and the whole character goes. A limit no longer than the marker leaves
    // keep at 0.
    if (kTruncationMarkerBytes < limit) {
        keep = limit - kTruncationMarkerBytes;
        while (keep > 0 && isContinuation(static_cast<unsigned char>(line[keep]))) --keep;
    }
    line.resize(keep);
    line.append(kTruncationMarker, kTruncationMarkerBytes);
    if (line.size() <= limit) return;
    // Only a limit below the marker's length gets here.
    std::size_t pos = limit;
    // Bounds the walk: after limit steps pos is 0 and must not wrap below it.
    std::size_t steps = 0;
    while (steps < limit && isContinuation(static_cast<unsigned char>(line[pos]))) {
        --pos;
        ++steps;
    }
    if (isContinuation(static_cast<unsigned char>(line[pos]))) pos = 0;
    line.resize(pos);
}

}  // namespace

RecordTime recordTimeNow() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const char* syncFunctionName(SyncFunction value) { return nameOf(value, kFunctionNames); }
const char* syncActionName(SyncAction value) { return nameOf(value, kActionNames); }
const char* syncResultName(SyncResult value) { return nameOf(value, kResultNames); }

// Becomes the detail of the Begin record. The pairs are separated by spaces, so the facade can
// append " optIn=" with its value later.
std::string composeSessionText(const std::string& release, const Limits& limits) {
    std::string text = "release=" + (release.empty() ? std::string("unknown") : release);
    text += " maxFileBytes=" + std::to_string(limits.maxFileBytes);
    text += " maxFiles=" + std::to_string(limits.maxFiles);
    text += " maxAgeDays=" + std::to_string(limits.maxAgeDays);
    text += " maxRecordBytes=" + std::to_string(limits.maxRecordBytes);
    text += " maxQueuedRecords=" + std::to_string(limits.maxQueuedRecords);
    return text;
}

// Tabs separate fields and line breaks end records, so neither may come from the data. Starting at
// the old end spares the separators already in out. Replacing single bytes is sound in UTF-8,
// where these codes are never part of a longer character.
void appendSanitized(std::string& out, const char* data, std::size_t length) {
    const std::size_t start = out.size();
    out.append(data, length);
    for (std::size_t i = start; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\t' || c == '\n' || c == '\r') out[i] = ' ';
    }
}

// A surrogate without its partner becomes U+FFFD before the conversion, while a proper pair is
// stepped over as a unit: D83D DE00 stays, D83D followed by "a" gives FFFD and "a".
std::string subjectToUtf8(const fl::ustring& subject) {
    fl::ustring repaired = subject;
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const char16_t unit = repaired[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < repaired.size() && repaired[i + 1] >= 0xDC00 && repaired[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            repaired[i] = 0xFFFD;
        }
    }
    return fl::i18n::ustring_to_utf8(repaired);
}

// Returns the line without a newline, which the file writer adds on top of maxRecordBytes. An
// empty subject or detail leaves out its tab too, so without a subject the detail is the seventh
// field, not the eighth.
std::string formatRecordLine(const Record& record, std::int64_t pid, const std::string& sessionId,
                             std::uint64_t maxRecordBytes) {
    std::string line;
    line.reserve(96);
    appendTime(line, record.time);
    line += "\tpid=";
    line += std::to_string(pid);
    line += "\tsess=";
    line += sessionId;
    line += '\t';
    line += syncFunctionName(record.function);
    line += '\t';
    line += syncActionName(record.action);
    line += '\t';
    line += syncResultName(record.result);
    if (!record.subject.empty()) {
        line += '\t';
        const std::string subject = subjectToUtf8(record.subject);
        appendSanitized(line, subject.data(), subject.size());
    }
    if (!record.detail.empty()) {
        line += '\t';
        appendSanitized(line, record.detail.data(), record.detail.size());
    }
    // Clamped first, so the cast cannot wrap where size_t is narrower than 64 bits.
    truncateLine(line, maxRecordBytes > line.max_size() ? line.max_size() : static_cast<std::size_t>(maxRecordBytes));
    return line;
}

// Unlike a record line, this one brings its own newline and is not cut to the record limit. The
// leading # tells it from records, which begin with a time; seq is padded like the file name, 2 as
// 002.
std::string formatHeaderLine(std::int64_t pid, const std::string& sessionId, const std::string& startStamp,
                             const std::string& release, std::uint32_t fileIndex) {
    char seq[16];
    std::snprintf(seq, sizeof seq, "%03" PRIu32, fileIndex);
    return "# pid=" + std::to_string(pid) + " sess=" + sessionId + " start=" + startStamp +
           " release=" + (release.empty() ? std::string("unknown") : release) + " seq=" + seq + "\n";
}

}  // namespace settings::synclog
