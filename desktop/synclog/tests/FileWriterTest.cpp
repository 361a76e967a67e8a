/*
 * Checks on a real folder how FileWriter names, fills, rotates, prunes and gives up on its
 * activity files. The fixture builds a writer with a fixed session, stamp and pid, so file names
 * are known in advance, and a test then pushes batches through write() and reads the folder back.
 * Failures are seen in two places: the count of disabled callbacks and the diagnostic messages
 * caught by the sink. Two tests of the name matchers' rules and the full disk work without the
 * fixture's writer.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "JournalFiles.h"
#include "foundation/log/DiagnosticLogger.h"
#include "settings/synclog/FileWriter.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace settings::synclog::test {
namespace {

constexpr const char* kSession = "0a1b2c3d";
constexpr const char* kStamp = "20261226-193549";
constexpr std::int64_t kPid = 4242;
const std::string kPrefix = "activity.4242.0a1b2c3d.20261226-193549.";

std::string fileName(int index) {
    char n[16];
    // Pads to at least three digits: 2 gives 002, while 1000 would keep its four digits.
    std::snprintf(n, sizeof n, "%03d", index);
    return kPrefix + n + ".log";
}

Record withDetail(std::string detail) {
    Record r;
    r.time = recordTimeNow();
    r.function = SyncFunction::SetSyncedSettings;
    r.action = SyncAction::CloudApply;
    r.result = SyncResult::Ok;
    r.detail = std::move(detail);
    return r;
}

// Each detail is the tag, the record's place in the batch and the padding, so batchOf(2, "s")
// holds s0 and s1. The padding only makes lines longer, to steer when a file reaches its limit.
std::deque<Record> batchOf(int count, const std::string& tag = "r", std::size_t pad = 0) {
    std::deque<Record> batch;
    for (int i = 0; i < count; ++i) batch.push_back(withDetail(tag + std::to_string(i) + std::string(pad, 'p')));
    return batch;
}

class Journal : public ::testing::Test {
protected:
    FileWriter& writer(Limits limits = Limits{}, const std::string& folder = "") {
        // A second call in one test replaces the writer. The new one is constructed before the
        // assignment destroys the old one.
        writer_ = std::make_unique<FileWriter>(
            upath(folder.empty() ? dir.path() : folder), kSession, kStamp, kPid, [this] { ++disabledCalls; }, limits,
            "R2026b");
        return *writer_;
    }
    // Takes the batch by value because writeBatch wants a deque it may change, and a temporary
    // from batchOf cannot bind to that reference.
    void write(std::deque<Record> batch) { writer_->writeBatch(batch); }
    std::vector<std::string> failureMessages() const { return messages.texts("settings::synclog::fileWriter"); }

    vy::testing::TempDir dir{"synclog"};
    foundation::log::CaptureSink messages;
    int disabledCalls = 0;
    // Declared last so that it is destroyed first: its callback increments disabledCalls through
    // this, and the folder and the message sink outlive it as well.
    std::unique_ptr<FileWriter> writer_;
};

Limits smallFiles(std::uint64_t maxFileBytes, std::uint64_t maxFiles) {
    Limits l;
    l.maxFileBytes = maxFileBytes;
    l.maxFiles = maxFiles;
    return l;
}

TEST_F(Journal, FirstBatchMakesFile001WithoutHeaderAndClosesIt) {
    writer();
    EXPECT_TRUE(fileNames(dir.path()).empty()) << "construction touches no file";
    write(batchOf(3));
    ASSERT_EQ(activityFiles(dir.path()), (std::vector<std::string>{fileName(1)}));
    const auto lines = readLines(dir / fileName(1));
    // Three records and three lines: a header in file 001 would make a fourth.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(splitFields(lines[0]).at(1), "pid=4242");
    EXPECT_EQ(splitFields(lines[0]).at(2), "sess=0a1b2c3d");
    // The records have no subject, so the detail moves up to field 6.
    EXPECT_EQ(splitFields(lines[2]).at(6), "r2");
    EXPECT_FALSE(openInThisProcess(dir / fileName(1))) << "no file stays open between batches";
    write(batchOf(2, "s"));
    EXPECT_EQ(readLines(dir / fileName(1)).size(), 5u) << "later batches append";
}

TEST_F(Journal, MissingFolderIsCreatedWithItsParents) {
    writer(Limits{}, dir / "a/b/c");
    write(batchOf(1));
    EXPECT_EQ(activityFiles(dir / "a/b/c"), (std::vector<std::string>{fileName(1)}));
}

TEST_F(Journal, TheLineThatReachesTheLimitStaysAndTheNextGoesToAFileWithAHeader) {
    writer();  // 131072 bytes
    // Lines of exactly 1024 bytes with their line feed: the 128th reaches the limit.
    const std::size_t pad = 1023 - formatRecordLine(withDetail("a000"), kPid, kSession, 1024).size();
    // The number has a fixed width, a000 to a126, so every line has the same length. With 1023
    // bytes of text and a line feed, 128 lines make 128 * 1024 = 131072 bytes, the default limit.
    auto fixed = [&](int count) {
        std::deque<Record> batch;
        for (int i = 0; i < count; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "a%03d", i);
            batch.push_back(withDetail(number + std::string(pad, 'p')));
        }
        return batch;
    };
    write(fixed(127));
    // Sent as a batch of its own, so the size must carry over from the batch before, although the
    // file was closed in between.
    write(fixed(1));
    EXPECT_EQ(activityFiles(dir.path()), (std::vector<std::string>{fileName(1)}))
        << "a batch that ends on a rotation leaves the next file unopened";
    write(batchOf(1, "c"));
    ASSERT_EQ(activityFiles(dir.path()), (std::vector<std::string>{fileName(1), fileName(2)}));
    EXPECT_EQ(std::filesystem::file_size(dir / fileName(1)), 131072u);
    const auto second = readLines(dir / fileName(2));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], "# pid=4242 sess=0a1b2c3d start=20261226-193549 release=R2026b seq=002");
    EXPECT_EQ(splitFields(second[1]).at(6), "c0");
}

TEST_F(Journal, SessionKeepsAtMostMaxFilesDroppingTheLowest) {
    struct Case {
        std::uint64_t maxFiles;
        std::vector<int> left;
    };
    // All cases write files 001 to 006. A maximum of 5 drops 001, a maximum of 1 leaves just 006,
    // and 12 is never reached, so nothing goes.
    const Case cases[] = {{5, {2, 3, 4, 5, 6}}, {1, {6}}, {12, {1, 2, 3, 4, 5, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxFiles);
        vy::testing::TempDir folder("synclog");
        writer(smallFiles(150, c.maxFiles), folder.path());
        // The header of a later file must not count towards the limit: its 70 bytes and one line
        // of 84 already pass 150, so those files would hold one line each and the numbers would
        // run beyond 006.
        write(batchOf(10));  // five files of two lines each (about 84 bytes a line)
        write(batchOf(1));   // the sixth, below its limit
        std::vector<std::string> expected;
        for (int i : c.left) expected.push_back(fileName(i));
        EXPECT_EQ(activityFiles(folder.path()), expected);
    }
}

TEST_F(Journal, FirstBatchRemovesActivityFilesPastTheAgeLimitOnly) {
    // The age rule needs only the activity prefix and the .log ending, so names without a session
    // or number, and files of other processes, are removed too.
    const std::vector<std::string> aged = {"activity.999.ffffffff.20261101-000000.001.log", "activity.log",
                                           "activity.x.log"};
    // Old, but not named like activity files.
    const std::vector<std::string> kept = {"activity.999.old.txt", "notes.log", "activity.lo",
                                           "activity.4242.0a1b2c3d.old.001.LOG"};
    // The prune's clock must read the same second as the test's, or "exactly
    // 30 days" slips by one; a tick in between repeats the round.
    for (int attempt = 0; attempt < 5; ++attempt) {
        vy::testing::TempDir folder("synclog");
        const long before = static_cast<long>(std::time(nullptr));
        for (const auto& n : aged) {
            vy::testing::writeFile(folder / n, "old\n");
            setModificationTime(folder / n, before - 31L * 86400);
        }
        for (const auto& n : kept) {
            vy::testing::writeFile(folder / n, "old\n");
            setModificationTime(folder / n, before - 400L * 86400);
        }
        // The boundary case: a file aged exactly 30 days stays, as only older ones are removed.
        // The aged files above are one day past it.
        const std::string exactly = "activity.999.ffffffff.20261101-000000.003.log";
        vy::testing::writeFile(folder / exactly, "old\n");
        setModificationTime(folder / exactly, before - 30L * 86400);
        writer(Limits{}, folder.path());
        write(batchOf(1));
        if (std::time(nullptr) != before) continue;
        auto expected = kept;
        expected.push_back(exactly);
        expected.push_back(fileName(1));
        std::sort(expected.begin(), expected.end());
        // Compares all names in the folder, since most of the kept ones would not pass the filter
        // of activityFiles.
        EXPECT_EQ(fileNames(folder.path()), expected);
        return;
    }
    GTEST_SKIP() << "the clock ticked during every round";
}

TEST_F(Journal, CountRuleOnlyReachesThisSessionsNumberedFiles) {
    // Each name fails to be a numbered file of this session for its own reason: trailing text, a
    // plus or minus sign, a number beyond 32 bits, or another stamp in the prefix.
    const std::vector<std::string> foreign = {kPrefix + "001x.log", kPrefix + "+1.log", kPrefix + "-1.log",
                                              kPrefix + "99999999999.log", "activity.4242.0a1b2c3d.other.001.log"};
    for (const auto& n : foreign) vy::testing::writeFile(dir / n, "x\n");
    vy::testing::writeFile(dir / (kPrefix + "0001.log"), "stale\n");  // same number as 001 in another spelling
    // A limit of one byte is reached by any line, so the two records fill files 001 and 002.
    writer(smallFiles(1, 2));
    write(batchOf(2));
    auto names = activityFiles(dir.path());
    for (const auto& n : foreign) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    // Both spellings of number 1 must go while 002 stays, so the removal has to follow the parsed
    // number and not the exact name.
    EXPECT_EQ(std::find(names.begin(), names.end(), kPrefix + "0001.log"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), fileName(1)), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), fileName(2)), names.end());
}

// The folder's parent is a regular file, so creating the folder fails. The message still gives the
// path of the log file that was to be opened, and the second batch must add neither a callback nor
// a message.
TEST_F(Journal, AFileInTheFoldersPlaceDisablesOnceNamingMkdir) {
    vy::testing::writeFile(dir / "blocker", "not a folder\n");
    writer(Limits{}, dir / "blocker/logs");
    write(batchOf(2));
    write(batchOf(2));
    EXPECT_EQ(disabledCalls, 1);
    ASSERT_EQ(failureMessages().size(), 1u);
    EXPECT_EQ(failureMessages()[0],
              "settings sync log disabled after mkdir failure; path=" + dir / ("blocker/logs/" + fileName(1)));
    EXPECT_EQ(vy::testing::readFile(dir / "blocker"), "not a folder\n");
}

TEST_F(Journal, AFolderInTheFilesPlaceDisablesNamingOpen) {
    // The folder itself exists, so the mkdir step passes and the failure comes from opening a
    // directory for writing.
    std::filesystem::create_directories(dir / fileName(1));
    writer();
    write(batchOf(1));
    EXPECT_EQ(disabledCalls, 1);
    ASSERT_EQ(failureMessages().size(), 1u);
    EXPECT_EQ(failureMessages()[0], "settings sync log disabled after open failure; path=" + dir / fileName(1));
}

TEST_F(Journal, AFullDeviceAtTheNextFileDisablesAfterTheRotation) {
    // Linux lets /dev/full be opened but fails writes to it with "no space left". As lines are
    // buffered first, the error shows up at the flush, which is the step the message names.
    std::filesystem::create_symlink("/dev/full", dir / fileName(2));
    writer(smallFiles(100, 5));
    write(batchOf(1, "first", 30));  // crosses 100 bytes: file 002 is next
    write(batchOf(3, "second"));
    // Arrives after the writer has been disabled, and the counts below must stay at one.
    write(batchOf(3, "third"));
    EXPECT_EQ(disabledCalls, 1);
    ASSERT_EQ(failureMessages().size(), 1u);
    EXPECT_EQ(failureMessages()[0], "settings sync log disabled after flush failure; path=" + dir / fileName(2));
    // The line written before the rotation survives the failure of the next file.
    EXPECT_EQ(readLines(dir / fileName(1)).size(), 1u);
}

TEST_F(Journal, LinesStillBufferedAtARotationAreNotLostSilently) {
    std::filesystem::create_symlink("/dev/full", dir / fileName(1));
    // One line of about 84 bytes stays below 100 and the second crosses it, so the rotation comes
    // in the middle of the batch. The flush it needs must report the error before the writer moves
    // on to file 002.
    writer(smallFiles(100, 5));
    write(batchOf(3));
    EXPECT_EQ(disabledCalls, 1);
    ASSERT_EQ(failureMessages().size(), 1u);
    EXPECT_EQ(failureMessages()[0], "settings sync log disabled after flush failure; path=" + dir / fileName(1));
    EXPECT_FALSE(std::filesystem::exists(dir / fileName(2))) << "no rotation past a failed file";
}

TEST_F(Journal, AFileSystemThatFillsUpDisablesOnceAndKeepsWholeLines) {
    const std::string mount = dir / "small";
    std::filesystem::create_directories(mount);
    // Runs in a child process so that the private mount does not touch the test's own.
    // Expectations made there would not reach the parent, so the child reports by exit code and
    // writes its reasons to stderr. For the same reason it has its own sink, counter and writer.
    auto r = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        if (int rc = vy::testing::childExitCode(vy::testing::mountTmpfs(mount, "64k"))) return rc;
        foundation::log::CaptureSink captured;
        int calls = 0;
        FileWriter w(
            upath(mount), kSession, kStamp, kPid, [&] { ++calls; }, Limits{}, "R2026b");
        // 20000 padded lines far exceed the 64 KiB mount. The space is half the default file limit
        // of 131072 bytes, so it runs out in file 001, before any rotation.
        for (int i = 0; i < 200; ++i) {
            auto batch = batchOf(100, "b" + std::to_string(i) + "-", 40);
            w.writeBatch(batch);
        }
        const auto texts = captured.texts("settings::synclog::fileWriter");
        if (calls != 1) return std::fprintf(stderr, "onDisabled ran %d times\n", calls), 1;
        if (texts.size() != 1) return std::fprintf(stderr, "%zu messages\n", texts.size()), 1;
        // Either step may meet the full disk first, depending on how the buffer fills, so both
        // messages are accepted.
        if (texts[0].find("settings sync log disabled after write failure; path=") != 0 &&
            texts[0].find("settings sync log disabled after flush failure; path=") != 0)
            return std::fprintf(stderr, "message: %s\n", texts[0].c_str()), 1;
        // A line cut short by the full disk is not left behind.
        for (const auto& entry : std::filesystem::directory_iterator(mount)) {
            const std::string content = vy::testing::readFile(entry.path().string());
            if (!content.empty() && content.back() != '\n')
                return std::fprintf(stderr, "%s ends inside a line\n", entry.path().c_str()), 1;
        }
        return 0;
    });
    // Has to come before the assertions, so that a system that refuses private mounts skips the
    // test and does not fail it.
    VY_SKIP_IF_NOT_PERMITTED(r);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(Journal, NameMatcherOfThePrune) {
    // The dot is shared here: "activity." and ".log" overlap in a name of 12 characters, and it
    // still counts.
    EXPECT_TRUE(isActivityFileName("activity.log"));
    EXPECT_TRUE(isActivityFileName("activity.1.2.3.001.log"));
    EXPECT_FALSE(isActivityFileName("activity.lo"));
    EXPECT_FALSE(isActivityFileName("activity"));
    EXPECT_FALSE(isActivityFileName("Activity.x.log"));
    EXPECT_FALSE(isActivityFileName("activity.x.log.gz"));
    struct Case {
        std::string name;
        std::optional<std::uint32_t> index;
    };
    // 4294967295 is the largest 32-bit value, and one more must give no index instead of wrapping
    // to 0. A leading space is refused too, which many number parsers would skip.
    const Case cases[] = {
        {kPrefix + "001.log", 1u},        {kPrefix + "1000.log", 1000u}, {kPrefix + "4294967295.log", 4294967295u},
        {kPrefix + "4294967296.log", {}}, {kPrefix + ".log", {}},        {kPrefix + "1x.log", {}},
        {kPrefix + " 1.log", {}},         {kPrefix + "1.txt", {}},       {"activity.1.log", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sessionFileIndex(c.name, kPrefix), c.index);
    }
}

}  // namespace
}  // namespace settings::synclog::test
