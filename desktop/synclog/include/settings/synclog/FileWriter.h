#pragma once
// The record sink of the activity log in production: appends each batch to
// the current file of its session, starts a new file at maxFileBytes, keeps
// at most maxFiles files of its session and removes activity files of any
// session older than maxAgeDays.
//
//   folder/activity.<pid>.<session>.<start stamp>.001.log
//   folder/activity.<pid>.<session>.<start stamp>.002.log   (starts with a "# pid=..." header)
//
// Every batch opens the current file and closes it at its end. The first
// failure (creating the folder, opening, writing, flushing) disables the
// writer for good, the current file cut back to its size when the batch
// opened it so that it ends with a whole line: one message on the channel "settings::synclog::fileWriter"
// at level 512 naming the operation and the file, one call of onDisabled,
// and every later batch is dropped in silence. Pruning never fails loudly.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "fl/filesystem/path.h"
#include "settings/synclog/Record.h"
#include "settings/synclog/SettingsSyncLogWriterQueue.h"

namespace settings::synclog {

class FileWriter : public IRecordSink {
public:
    // Touches no file.
    FileWriter(fl::filesystem::basic_path directory, std::string sessionId, std::string startStamp, std::int64_t pid,
               std::function<void()> onDisabled, Limits limits, std::string release);

    void writeBatch(std::deque<Record>& batch) override;

    // directory / filePrefix + index ("%03u") + ".log".
    fl::filesystem::basic_path filePath(std::uint32_t index) const;
    const std::string& filePrefix() const { return filePrefix_; }

private:
    bool openFile(fl::filesystem::basic_ofstream<char>& out);
    void writeHeader(fl::filesystem::basic_ofstream<char>& out);
    void prune(std::uint64_t keep);
    void disableAfterFailure(const char* operation);
    // The records of one batch, the file opened and flushed as needed; may throw.
    void writeRecords(std::deque<Record>& batch, fl::filesystem::basic_ofstream<char>& out);
    void rotate(fl::filesystem::basic_ofstream<char>& out);
    void cutBackToBatchStart();

    fl::filesystem::basic_path directory_;
    std::string sessionId_;
    std::string startStamp_;
    Limits limits_;
    std::int64_t pid_;
    std::function<void()> onDisabled_;
    std::string release_;
    std::string filePrefix_;
    std::uint32_t fileIndex_ = 1;
    std::uint64_t bytesInFile_ = 0;
    std::optional<std::uint64_t> batchStart_;  // size of the current file when the batch opened it
    bool disabled_ = false;
    bool failureReported_ = false;
    bool initialPruneDone_ = false;
    bool headerWritten_ = false;
};

// The prune's reading of a file name (UTF-8).
// True for "activity.*.log" names of at least 9 bytes: files the age rule reaches.
bool isActivityFileName(const std::string& name);
// The index of a file of the session with this prefix: the digits between
// prefix and ".log", when they are nothing but digits and fit 32 bits.
std::optional<std::uint32_t> sessionFileIndex(const std::string& name, const std::string& prefix);

}  // namespace settings::synclog
