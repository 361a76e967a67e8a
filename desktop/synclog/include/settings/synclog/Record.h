#pragma once
// The vocabulary of the settings-sync activity log: the record callers hand
// in, its three one-byte classifications with their texts, and every text
// form that reaches an activity file. Pure functions; no locks.
//
//   Record r{std::chrono::system_clock::now(), SyncFunction::SetSyncedSettings,
//            SyncAction::Compare, SyncResult::OutOfSync, u"editor.font", "cloud=12"};
//   std::string line = formatRecordLine(r, getpid(), "0a1b2c3d", 1024);
//   // "2026-12-26T19:40:01.123Z\tpid=42\tsess=0a1b2c3d\tsetSyncedSettings\tCompare\tOutOfSync\teditor.font\tcloud=12"
//
// A value outside its table prints "UNKNOWN". Subject and detail never
// break a line: tab, CR and LF become spaces; a subject that is not valid
// UTF-16 (a lone surrogate) gets U+FFFD in place of each bad unit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fl/ustring.h"

namespace settings::synclog {

enum class SyncFunction : std::uint8_t {
    Session = 0,
    FindOutOfSyncSettings = 1,
    SetSyncedSettings = 2,
    ApplyCachedCloudValuesOnLoad = 3,
    ConstructAndReturnSettings = 4,
    OnPersonalValueSet = 5,
    OptIn = 6,
    Logger = 7,
};

enum class SyncAction : std::uint8_t {
    None = 0,
    CloudApply = 1,
    DrainCache = 2,
    DrainCachedCloudApply = 3,
    Compare = 4,
    SyncFailedEvent = 5,
    PersonalValueSetEvent = 6,
    RegisterSynchronizableNode = 7,
};

enum class SyncResult : std::uint8_t {
    Begin = 0,
    Entry = 1,
    Exit = 2,
    Abort = 3,
    NoCoord = 4,
    Skipped = 5,
    Ok = 6,
    Fail = 7,
    Deferred = 8,
    NotLoadedNoCoord = 9,
    NotLoadedNoPath = 10,
    NotLoadedNoNode = 11,
    NotSetLocally = 12,
    OutOfSync = 13,
    Changed = 14,
    Dropped = 15,
    Emitted = 16,
};

using RecordTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct Record {
    RecordTime time;
    SyncFunction function = SyncFunction::Session;
    SyncAction action = SyncAction::None;
    SyncResult result = SyncResult::Begin;
    fl::ustring subject;  // empty: the record has none
    std::string detail;   // UTF-8; empty: none
};

// The current system-clock time, as records carry it.
RecordTime recordTimeNow();

// The limits an activation runs with (all read once, at activation).
struct Limits {
    std::uint64_t maxQueuedRecords = 1000;
    std::uint64_t maxFileBytes = 131072;
    std::uint64_t maxFiles = 5;
    std::uint64_t maxAgeDays = 30;
    std::uint64_t maxRecordBytes = 1024;
};

// Static texts; "UNKNOWN" for a value outside the table.
const char* syncFunctionName(SyncFunction value);
const char* syncActionName(SyncAction value);
const char* syncResultName(SyncResult value);

// "release=<release or unknown> maxFileBytes=.. maxFiles=.. maxAgeDays=..
// maxRecordBytes=.. maxQueuedRecords=..": the detail of the session's Begin record.
std::string composeSessionText(const std::string& release, const Limits& limits);

// Appends the bytes with tab, LF and CR each replaced by a space; every other
// byte (other control bytes, bytes of 128 and above) is copied as it is.
void appendSanitized(std::string& out, const char* data, std::size_t length);

// The subject's UTF-8 form; each unpaired surrogate becomes U+FFFD, so a
// bad subject never costs the record.
std::string subjectToUtf8(const fl::ustring& subject);

// The record's line without its line feed: six to eight tab-separated
// fields (an empty subject or detail leaves no empty field). A line longer
// than maxRecordBytes is cut at a character boundary and ends in
// "\u2026[truncated]"; it never exceeds maxRecordBytes.
std::string formatRecordLine(const Record& record, std::int64_t pid, const std::string& sessionId,
                             std::uint64_t maxRecordBytes);

// "# pid=.. sess=.. start=.. release=.. seq=NNN\n", the first line of every
// file of a session after its first.
std::string formatHeaderLine(std::int64_t pid, const std::string& sessionId, const std::string& startStamp,
                             const std::string& release, std::uint32_t fileIndex);

// The marker that ends a cut line, and its length in bytes.
inline constexpr char kTruncationMarker[] = "\xE2\x80\xA6[truncated]";
inline constexpr std::size_t kTruncationMarkerBytes = sizeof(kTruncationMarker) - 1;

}  // namespace settings::synclog
