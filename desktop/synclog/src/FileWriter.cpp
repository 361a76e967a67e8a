/*
 * Appends batches of records to a session's numbered log files, moves to a new file once the
 * current one reaches its size limit, and deletes old files by age and count. writeBatch drives
 * it: the first call prunes, then the folder is made if missing, the file opened, the records
 * written and the stream closed until the next batch. The file number and byte count carry over
 * between batches without a lock, which relies on writeBatch being entered by one thread at a
 * time. After a failure sets disabled_, later batches are discarded.
 */
#include "settings/synclog/FileWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/conversion.hpp>

#include "fl/i18n/utf.h"
#include "foundation/log/DiagnosticLogger.h"

namespace settings::synclog {

namespace {

foundation::log::basic_diagnostic_logger<char> fileWriterChannel("settings::synclog::fileWriter");

constexpr std::uint32_t kFailureLevel = 512;
constexpr std::int64_t kSecondsPerDay = 86400;

// The size test comes first: for a text shorter than the suffix the start position would wrap
// around and compare would throw.
bool endsWith(const std::string& text, const char* suffix) {
    const std::string s(suffix);
    return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

std::int64_t nowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Seconds since the epoch of the entry's last write; now when unknown.
std::int64_t lastWriteSeconds(const fl::filesystem::basic_path& p, std::int64_t now) {
    const auto when = fl::filesystem::status(p).last_write_time();
    // Answering now for an unknown time keeps the file, since now is never older than the cut-off.
    if (when.is_special()) return now;
    return (when - boost::posix_time::from_time_t(0)).total_seconds();
}

// The age limit as the oldest write time that stays.
std::int64_t cutOff(std::int64_t now, std::uint64_t maxAgeDays) {
    const auto lowest = std::numeric_limits<std::int64_t>::min();
    // A limit too large to express in seconds means no age limit, as nothing is older than the
    // lowest value. Otherwise, with 30 days and now at 1700000000, age is 2592000 and the result
    // 1697408000.
    if (maxAgeDays > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kSecondsPerDay))
        return lowest;
    const std::int64_t age = static_cast<std::int64_t>(maxAgeDays) * kSecondsPerDay;
    return now < lowest + age ? lowest : now - age;
}

// The size of a file, 0 for one that does not exist yet.
std::uint64_t sizeOf(const std::string& native) {
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool tryRemove(const fl::filesystem::basic_path& p) {
    try {
        return fl::filesystem::remove(p);
    } catch (...) {
        return false;
    }
}

}  // namespace

// Matches the activity files of other processes and sessions too, so that prune can expire what
// they left. "activity.log" passes as well, its one dot serving both tests.
bool isActivityFileName(const std::string& name) {
    return name.size() >= 9 && name.compare(0, 9, "activity.") == 0 && endsWith(name, ".log");
}

// Reads the number between prefix and ".log": with prefix "activity.7.ab.s." the name
// "activity.7.ab.s.012.log" gives 12. At least one digit is required; other characters there, or a
// number beyond 32 bits, give no index, and prune then leaves the file out of its count.
std::optional<std::uint32_t> sessionFileIndex(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 || !endsWith(name, ".log"))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = prefix.size(); i < name.size() - 4; ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value cannot overflow 64 bits however many digits follow.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// filePrefix_ is built from the members because the string parameters have been moved from by
// then. Members are initialised in the order the class declares them, so filePrefix_ must be
// declared after those it reads.
FileWriter::FileWriter(fl::filesystem::basic_path directory, std::string sessionId, std::string startStamp,
                       std::int64_t pid, std::function<void()> onDisabled, Limits limits, std::string release)
    : directory_(std::move(directory)),
      sessionId_(std::move(sessionId)),
      startStamp_(std::move(startStamp)),
      limits_(limits),
      pid_(pid),
      onDisabled_(std::move(onDisabled)),
      release_(std::move(release)),
      filePrefix_("activity." + std::to_string(pid_) + "." + sessionId_ + "." + startStamp_ + ".") {}

// Pads to three digits: 7 becomes 007, while 1000 keeps its four. Names therefore stop sorting in
// order at 1000, which is why prune sorts by the parsed number.
fl::filesystem::basic_path FileWriter::filePath(std::uint32_t index) const {
    char number[16];
    std::snprintf(number, sizeof number, "%03" PRIu32, index);
    return directory_ / fl::i18n::utf8_to_ustring(filePrefix_ + number + ".log");
}

void FileWriter::writeBatch(std::deque<Record>& batch) {
    try {
        if (!initialPruneDone_) {
            // One prune per writer happens here, even for an empty batch; later ones come from
            // rotate.
            initialPruneDone_ = true;
            if (disabled_) return;
            prune(limits_.maxFiles);
        }
        if (disabled_ || batch.empty()) return;
        try {
            if (!fl::filesystem::exists(directory_)) fl::filesystem::create_directories(directory_);
        } catch (...) {
            disableAfterFailure("mkdir");
            return;
        }
        fl::filesystem::basic_ofstream<char> out;
        try {
            writeRecords(batch, out);
        } catch (...) {
            disableAfterFailure("exception");
        }
        try {
            out.close();
        } catch (...) {
            // The batch is over either way; a failed close was reported as a failed flush.
        }
        // Must follow the close, which may still push buffered bytes into the file.
        if (disabled_) cutBackToBatchStart();
    } catch (...) {
        // Nothing may leave a sink; the failure handling itself ran out of memory.
    }
}

// Opens a file only when a record is waiting, so a rotation after the last record of a batch
// leaves no empty file behind. operation names the failed step for the message: "open" at first,
// "reopen" after a rotation within the batch.
void FileWriter::writeRecords(std::deque<Record>& batch, fl::filesystem::basic_ofstream<char>& out) {
    const char* operation = "open";
    bool open = false;
    for (const Record& record : batch) {
        if (!open && !openFile(out)) {
            disableAfterFailure(operation);
            return;
        }
        std::string line = formatRecordLine(record, pid_, sessionId_, limits_.maxRecordBytes);
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (!out) {
            disableAfterFailure("write");
            return;
        }
        open = true;
        bytesInFile_ += line.size();
        // The line is written whole before this test, so a file may pass the limit by part of a
        // line: at a limit of 1000, 990 bytes plus a line of 60 give 1050, then a rotation. Header
        // bytes are not counted.
        if (bytesInFile_ >= limits_.maxFileBytes) {
            // What the stream still buffers must reach the file before it is
            // left behind: a close only sets the fail state, which the next
            // open clears.
            out.flush();
            if (!out) {
                disableAfterFailure("flush");
                return;
            }
            rotate(out);
            operation = "reopen";
            open = false;
        }
    }
    if (open) {
        out.flush();
        if (!out) disableAfterFailure("flush");
    }
}

void FileWriter::rotate(fl::filesystem::basic_ofstream<char>& out) {
    out.close();
    batchStart_.reset();
    // Leaves room for the next file: with maxFiles 5 the prune aims at four, and the next open
    // makes five.
    prune(limits_.maxFiles == 0 ? 0 : limits_.maxFiles - 1);
    ++fileIndex_;
    bytesInFile_ = 0;
    headerWritten_ = false;
}

bool FileWriter::openFile(fl::filesystem::basic_ofstream<char>& out) {
    try {
        out.clear();
        // Measured before the open, which creates a missing file, and before the header, so the
        // recorded start excludes both.
        const std::uint64_t start = sizeOf(fl::filesystem::detail::make_native_access_form_i18n(filePath(fileIndex_)));
        out.open(filePath(fileIndex_), std::ios::out | std::ios::app | std::ios::binary);
        // Makes the return below report a failed open, whatever state open itself left.
        if (!out.is_open()) out.setstate(std::ios::failbit);
        if (out.is_open()) batchStart_ = start;
        // Files numbered 2 and up begin with a header. A later batch that reopens the same file
        // finds headerWritten_ set and just appends; rotate clears it for the next number.
        if (out.is_open() && fileIndex_ >= 2 && !headerWritten_) writeHeader(out);
        return !out.bad() && !out.fail();
    } catch (...) {
        return false;
    }
}

void FileWriter::writeHeader(fl::filesystem::basic_ofstream<char>& out) {
    headerWritten_ = true;
    const std::string header = formatHeaderLine(pid_, sessionId_, startStamp_, release_, fileIndex_);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
}

void FileWriter::cutBackToBatchStart() {
    if (!batchStart_) return;
    const std::string native = fl::filesystem::detail::make_native_access_form_i18n(filePath(fileIndex_));
    // What reached the file of a failed batch may end inside a line; the
    // file keeps only whole lines. A truncation needs no free space.
    if (sizeOf(native) > *batchStart_) (void)::truncate(native.c_str(), static_cast<off_t>(*batchStart_));
    batchStart_.reset();
}

// Applies two limits in one pass: age to the activity files of every session, the count to those
// with this writer's own prefix. Both callers run it while no stream is open.
void FileWriter::prune(std::uint64_t keep) {
    try {
        const std::int64_t now = nowSeconds();
        const std::int64_t oldestKept = cutOff(now, limits_.maxAgeDays);
        if (directory_.empty()) return;
        fl::filesystem::detail::upath_directory_iterator_impl entries(directory_.string());
        std::vector<std::pair<std::uint32_t, fl::filesystem::basic_path>> mine;
        while (entries.next()) {
            const fl::filesystem::basic_path path(entries.entry().full_pathname());
            const std::string name = subjectToUtf8(entries.entry().filename());
            if (!isActivityFileName(name)) continue;
            // An expired file that cannot be removed still goes on to the count, if it is this
            // session's.
            if (lastWriteSeconds(path, now) < oldestKept && tryRemove(path)) continue;
            if (auto index = sessionFileIndex(name, filePrefix_)) mine.emplace_back(*index, path);
        }
        if (mine.size() <= keep) return;
        std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // The lowest numbers go first, being the oldest: with indexes 1 to 6 and keep 4, surplus
        // is 2, so 1 and 2 are removed. A failed removal is passed over, and the next prune meets
        // that file again.
        const std::size_t surplus = mine.size() - static_cast<std::size_t>(keep);
        for (std::size_t i = 0; i < surplus; ++i) tryRemove(mine[i].second);
    } catch (...) {
        // Pruning is housekeeping: a folder that cannot be read keeps its files.
    }
}

// Switches the writer off for good, as nothing here clears disabled_. The message goes out at most
// once; the callback stands outside that test and is how the facade learns to stop accepting
// records.
void FileWriter::disableAfterFailure(const char* operation) {
    disabled_ = true;
    if (!failureReported_) {
        failureReported_ = true;
        try {
            if (fileWriterChannel.enabled(kFailureLevel) && foundation::log::core::logging_enabled())
                fileWriterChannel.log(kFailureLevel,
                                      std::string("settings sync log disabled after ") + operation +
                                          " failure; path=" + subjectToUtf8(filePath(fileIndex_).string()));
        } catch (...) {
            // The message is a courtesy; the writer is disabled all the same.
        }
    }
    if (onDisabled_) {
        try {
            onDisabled_();
        } catch (...) {
            // The facade's callback only clears a flag; a throwing one changes nothing here.
        }
    }
}

}  // namespace settings::synclog
