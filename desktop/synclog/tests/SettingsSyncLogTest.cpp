/*
 * Drives the settings sync log through its facade and judges it by the files it leaves in a
 * temporary folder. Most cases set the environment, activate a log, push records, shut it down and
 * then split the written lines into fields. The order matters: limits and switch must be in the
 * environment before activation, and files are read after a shutdown, or after a flush, because
 * records are written behind the caller's back. The Begin record normally comes with the first
 * record, so many cases log one record just to see it. The last case uses the process-wide
 * instance and therefore runs in a child process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JournalFiles.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/usm/scoped_singletons.h"
#include "settings/synclog/SettingsSyncLog.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace settings::synclog::test {
namespace {

using vy::testing::ScopedEnv;

// The Begin record's detail when no limit is set in the environment. The release must match the
// default argument of Facade::activate, and a changed default limit must be changed here too.
const std::string kDefaultSession =
    "release=R2026b maxFileBytes=131072 maxFiles=5 maxAgeDays=30 maxRecordBytes=1024 maxQueuedRecords=1000";

// The subject stays empty, so a line made from this record has seven fields with the detail as the
// last one.
Record recordOf(std::string detail, SyncFunction function = SyncFunction::SetSyncedSettings) {
    Record r;
    r.time = recordTimeNow();
    r.function = function;
    r.action = SyncAction::Compare;
    r.result = SyncResult::Ok;
    r.detail = std::move(detail);
    return r;
}

// A facade of its own over a temporary folder, with the environment of
// the test case.
class Facade : public ::testing::Test {
protected:
    // Works once per fixture log: a second activation is ignored, which is why cases that loop
    // create a log of their own.
    void activate(const std::string& release = "R2026b") { log.activate(upath(dir.path()), release); }
    // Every line written, after the log has been shut down.
    std::vector<std::string> lines() {
        // Shutdown writes what is still queued, so the files are complete when read. It is final,
        // so a case calls this after its last record.
        log.processShutdown();
        return allLines(dir.path());
    }
    // Taking the last field works whether or not the line carries a subject.
    static std::string detailOf(const std::string& line) { return splitFields(line).back(); }
    // Index 5 comes after the leading field, pid, session, function and action.
    static std::string resultOf(const std::string& line) { return splitFields(line).at(5); }

    // Without a value the variable is unset for the test, so settings of the machine running it
    // cannot change the expected limits.
    ScopedEnv switchEnv{"QV_SETTINGS_SYNC_LOG", std::nullopt};
    ScopedEnv filesEnv{"QV_SETTINGS_SYNC_LOG_MAX_FILES", std::nullopt};
    ScopedEnv ageEnv{"QV_SETTINGS_SYNC_LOG_MAX_AGE_DAYS", std::nullopt};
    // Declared before the log so that the log is destroyed first, while its folder still exists.
    vy::testing::TempDir dir{"synclog"};
    SettingsSyncLog log;
};

TEST_F(Facade, TheSwitchTurnsTheLogOffOnlyForItsFourWords) {
    struct Case {
        std::optional<std::string> value;
        bool logs;
    };
    // Case is ignored, as "oFf" shows, but the whole value must match: a space before or after the
    // word, "00" or "nope" leaves the log on.
    const Case cases[] = {
        {"OFF", false},       {"No", false}, {"FALSE", false}, {"0", false},  {"oFf", false},
        {std::nullopt, true}, {"", true},    {"1", true},      {"yes", true}, {" off", true},
        {"off ", true},       {"00", true},  {"nope", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        vy::testing::TempDir folder("synclog");
        ScopedEnv env("QV_SETTINGS_SYNC_LOG", c.value);
        SettingsSyncLog own;
        own.activate(upath(folder.path()), "R1");
        EXPECT_EQ(own.isLogging(), c.logs);
        own.log(recordOf("x"));
        own.processShutdown();
        // A log that is switched off accepts the record silently and does not even create a file.
        EXPECT_EQ(activityFiles(folder.path()).size(), c.logs ? 1u : 0u);
    }
}

TEST_F(Facade, LimitsFromTheEnvironmentReachTheBeginRecord) {
    struct Case {
        std::optional<std::string> files;
        std::optional<std::string> age;
        const char* expected;
    };
    // Only plain digits count: a sign, a space, a suffix or a decimal point gives the default, and
    // so does zero. The file count may go up to 18446744073709551615, the largest 64-bit value;
    // one more overflows and falls back to 5. The age is capped instead, so 5000 becomes 3650.
    const Case cases[] = {
        {"12", "7", "maxFiles=12 maxAgeDays=7"},
        {"0", "0", "maxFiles=5 maxAgeDays=30"},
        {"+7", "-3", "maxFiles=5 maxAgeDays=30"},
        {"7x", " 7", "maxFiles=5 maxAgeDays=30"},
        {"7.0", "", "maxFiles=5 maxAgeDays=30"},
        {"18446744073709551615", "3650", "maxFiles=18446744073709551615 maxAgeDays=3650"},
        {"18446744073709551616", "5000", "maxFiles=5 maxAgeDays=3650"},
        {"99999999999999999999999", "18446744073709551615", "maxFiles=5 maxAgeDays=3650"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        vy::testing::TempDir folder("synclog");
        ScopedEnv files("QV_SETTINGS_SYNC_LOG_MAX_FILES", c.files);
        ScopedEnv age("QV_SETTINGS_SYNC_LOG_MAX_AGE_DAYS", c.age);
        SettingsSyncLog own;
        own.activate(upath(folder.path()), "R1");
        // Without a record there would be no Begin record to read the limits from.
        own.log(recordOf("x"));
        own.processShutdown();
        const auto all = allLines(folder.path());
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(detailOf(all[0]), std::string("release=R1 maxFileBytes=131072 ") + c.expected +
                                        " maxRecordBytes=1024 maxQueuedRecords=1000");
    }
}

TEST_F(Facade, EveryLineAndTheFileNameCarryTheSession) {
    activate();
    EXPECT_TRUE(log.isLogging());
    for (int i = 0; i < 3; ++i) log.log(recordOf(std::to_string(i)));
    const auto all = lines();
    const auto files = activityFiles(dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string pid = std::to_string(::getpid());
    // The name is built as activity, pid, eight hex digits of session, a 15-character stamp, a
    // three-digit file number and log, joined by dots.
    const std::string head = "activity." + pid + ".";
    ASSERT_EQ(files[0].rfind(head, 0), 0u) << files[0];
    const std::string session = files[0].substr(head.size(), 8);
    // Skips the eight session characters and the dot after them.
    const std::string stamp = files[0].substr(head.size() + 9, 15);
    EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos) << files[0];
    EXPECT_EQ(stamp.find_first_not_of("0123456789-"), std::string::npos) << files[0];
    EXPECT_EQ(stamp.find('-'), 8u) << files[0];
    // Rebuilding the rest of the name from its parts proves that nothing else stands between or
    // behind them.
    EXPECT_EQ(files[0].substr(head.size() + 8), "." + stamp + ".001.log");
    ASSERT_EQ(all.size(), 4u);
    for (const auto& line : all) {
        EXPECT_EQ(splitFields(line).at(1), "pid=" + pid);
        EXPECT_EQ(splitFields(line).at(2), "sess=" + session);
    }
    // The first field is compared with itself because the test cannot know its value; the other
    // six are fixed.
    EXPECT_EQ(splitFields(all[0]), (std::vector<std::string>{splitFields(all[0])[0], "pid=" + pid, "sess=" + session,
                                                             "session", "-", "Begin", kDefaultSession}));
    EXPECT_EQ(detailOf(all[3]), "2");
}

TEST_F(Facade, ASecondActivationChangesNothing) {
    activate();
    vy::testing::TempDir other("synclog");
    // Neither the folder nor the release of the second call may take effect: the other folder
    // stays empty and the Begin record still names the first release.
    log.activate(upath(other.path()), "R9");
    log.log(recordOf("x"));
    const auto all = lines();
    EXPECT_TRUE(fileNames(other.path()).empty());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(detailOf(all[0]), kDefaultSession);
}

TEST_F(Facade, OptInBeforeActivationIsOnlyStored) {
    // The second argument marks an initial report rather than a change. Before activation neither
    // kind leaves a trace: no optIn record follows, and the Begin record gets no optIn suffix.
    log.setSyncOptIn(true, false);
    log.setSyncOptIn(true, true);
    EXPECT_TRUE(log.isSyncOptIn());
    activate();
    log.log(recordOf("x"));
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(detailOf(all[0]), kDefaultSession);
}

TEST_F(Facade, InitialOptInEndsTheBeginRecord) {
    activate();
    // An initial false writes nothing by itself. It waits for the next record, whose Begin record
    // then carries it.
    log.setSyncOptIn(false, true);
    EXPECT_FALSE(log.isSyncOptIn());
    log.log(recordOf("x"));
    log.setSyncOptIn(true, true);  // after the Begin record: not written
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(detailOf(all[0]), kDefaultSession + " optIn=false");
}

TEST_F(Facade, InitialOptInTrueWritesTheBeginRecordAtOnce) {
    activate();
    // Unlike an initial false, an initial true does not wait for a record, so the Begin record is
    // the only line.
    log.setSyncOptIn(true, true);
    const auto all = lines();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(detailOf(all[0]), kDefaultSession + " optIn=true");
}

TEST_F(Facade, OneChangeRecordPerRealChangeBehindTheBeginRecord) {
    activate();
    log.setSyncOptIn(true, false);
    // Repeats the stored value and so leaves no record, which makes three lines and not four.
    log.setSyncOptIn(true, false);
    log.setSyncOptIn(false, false);
    const auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(resultOf(all[0]), "Begin");
    EXPECT_EQ(splitFields(all[1]).at(3), "optIn");
    EXPECT_EQ(resultOf(all[1]), "Changed");
    EXPECT_EQ(detailOf(all[1]), "optIn=true");
    EXPECT_EQ(detailOf(all[2]), "optIn=false");
}

TEST_F(Facade, AnOptOutAsFirstRecordGoesWithoutTheBeginRecord) {
    // Stored before activation so that the later false is a real change.
    log.setSyncOptIn(true, false);
    activate();
    log.setSyncOptIn(false, false);
    log.log(recordOf("x"));
    const auto all = lines();
    ASSERT_EQ(all.size(), 3u);
    // Opting out does not bring the Begin record with it, whereas opting in does. The Begin record
    // follows in front of the next ordinary record, so the order is optIn=false, Begin, x.
    EXPECT_EQ(detailOf(all[0]), "optIn=false");
    EXPECT_EQ(resultOf(all[1]), "Begin");
}

TEST_F(Facade, ShutdownWritesWhatIsPendingThenDropsAndIgnoresActivation) {
    // A shutdown before activation must not use up the log; the activation after it still works.
    log.processShutdown();  // before activation: nothing
    activate();
    for (int i = 0; i < 10; ++i) log.log(recordOf(std::to_string(i)));
    log.processShutdown();
    // Ten records and the Begin record.
    EXPECT_EQ(allLines(dir.path()).size(), 11u);
    log.log(recordOf("late"));
    log.flush();
    vy::testing::TempDir other("synclog");
    log.activate(upath(other.path()), "R2");
    log.log(recordOf("later"));
    log.processShutdown();
    EXPECT_EQ(allLines(dir.path()).size(), 11u);
    EXPECT_TRUE(fileNames(other.path()).empty());
}

TEST_F(Facade, FlushBeforeActivationReturnsAndCounts) {
    const auto start = std::chrono::steady_clock::now();
    log.flush();
    log.flush();
    // With no writer there is nothing to wait for, so flush must return far sooner than the two
    // seconds it may wait behind a stalled one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(log.flushCallCountForTest(), 2u);
    EXPECT_FALSE(log.isLogging());
}

TEST_F(Facade, AFailedFileWriterStopsTheLog) {
    foundation::log::CaptureSink messages;
    // A plain file where a folder is needed makes it impossible to create the log folder below it.
    vy::testing::writeFile(dir / "blocker", "x");
    log.activate(upath(dir / "blocker/logs"), "R1");
    // Activation does not notice the bad folder; the failure shows when the first record is
    // written.
    EXPECT_TRUE(log.isLogging());
    log.log(recordOf("x"));
    // Waits for the failing write, so that the check below does not race the worker.
    log.flush();
    EXPECT_FALSE(log.isLogging());
    log.log(recordOf("y"));
    log.flush();
    log.processShutdown();
    // The second record adds no further message.
    EXPECT_EQ(messages.texts("settings::synclog::fileWriter").size(), 1u);
}

TEST_F(Facade, AnUnreadableLimitFailsActivationWithItsMessage) {
    foundation::log::CaptureSink messages;
    {
        // This byte is not valid UTF-8 on its own. It makes activation fail, unlike readable text
        // such as 7x, which only gives the default. The inner scope removes the value before the
        // second attempt.
        ScopedEnv files("QV_SETTINGS_SYNC_LOG_MAX_FILES", std::string("\xff"));
        activate();
        EXPECT_FALSE(log.isLogging());
        EXPECT_EQ(messages.texts("settings::synclog"),
                  (std::vector<std::string>{"settings sync log failed to activate; staying disabled"}));
    }
    activate();
    EXPECT_TRUE(log.isLogging()) << "a failed activation may be tried again";
}

TEST_F(Facade, FilesRotateAtTheSizeLimitAndKeepMaxFilesFromTheEnvironment) {
    for (const char* maxFiles : {"1", "5", "12"}) {
        SCOPED_TRACE(maxFiles);
        vy::testing::TempDir folder("synclog");
        ScopedEnv files("QV_SETTINGS_SYNC_LOG_MAX_FILES", std::string(maxFiles));
        SettingsSyncLog own;
        own.activate(upath(folder.path()), "R1");
        // Lines of 1024 bytes with their line feed: 128 fill a file, so
        // 12 files' worth and one more record open the thirteenth. Flushed in
        // steps so that the queue drops nothing.
        const std::size_t base = formatRecordLine(recordOf("00000"), ::getpid(), "00000000", 1024).size();
        // The sample line has the same field widths as the real ones, with five digits and an
        // eight-character session, so this padding brings every line to 1023 bytes before the line
        // feed.
        const std::string pad(1023 - base, 'p');
        for (int i = 0; i < 12 * 128 + 1; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%05d", i);
            own.log(recordOf(number + pad));
            // 200 records stay well below the queue's bound of 1000.
            if (i % 200 == 199) own.flush();
        }
        own.processShutdown();
        const auto names = activityFiles(folder.path());
        // Thirteen files are opened in all, so limits of 1, 5 and 12 each remove at least one.
        const std::size_t expected = std::min<std::size_t>(std::stoul(maxFiles), 13);
        ASSERT_EQ(names.size(), expected);
        // The oldest files go first; the newest is kept even with a limit of 1.
        EXPECT_EQ(names.back().substr(names.back().size() - 8), ".013.log");
        for (const auto& name : names) {
            const auto fileLines = readLines(folder / name);
            ASSERT_FALSE(fileLines.empty());
            // Files after the first open with a header line of their own, as the Begin record
            // stands only in the first.
            if (name.find(".001.log") == std::string::npos) {
                EXPECT_EQ(fileLines[0].rfind("# pid=", 0), 0u) << name;
            }
            // The last file holds little more than the one extra record. The others are closed by
            // the line that reaches the limit, so they exceed it by less than one line.
            if (name != names.back()) {
                const auto size = std::filesystem::file_size(folder / name);
                EXPECT_GE(size, 131072u);
                EXPECT_LT(size, 131072u + 1024u);
            }
        }
    }
}

// A first record racing the initial opt-in report: the Begin record's
// detail is whole, with or without the opt-in.
TEST_F(Facade, AFirstRecordRacingTheInitialOptInKeepsTheBeginRecordWhole) {
    // Repeated because one round shows only one outcome of the race.
    for (int round = 0; round < 50; ++round) {
        vy::testing::TempDir folder("synclog");
        SettingsSyncLog own;
        own.activate(upath(folder.path()), "R2026b");
        std::thread first([&] { own.log(recordOf("first")); });
        own.setSyncOptIn(false, true);
        // Joined before the shutdown, since a record arriving later would be dropped and the count
        // of two would fail.
        first.join();
        own.processShutdown();
        const auto all = allLines(folder.path());
        ASSERT_EQ(all.size(), 2u);
        const std::string begin = detailOf(all[0]);
        EXPECT_TRUE(begin == kDefaultSession || begin == kDefaultSession + " optIn=false") << begin;
    }
}

// The process context's end shuts the log down; records that come before a
// context is open do not register the owner.
TEST(SyncLogOwner, TheEndOfTheProcessContextShutsTheLogDown) {
    vy::testing::TempDir folder("synclog");
    // Ending the context shuts the shared instance for good, so a child process takes that. Its
    // findings come back as exit code and error text, because test assertions made there would not
    // reach the parent.
    auto r = vy::testing::runInChild([&]() -> int {
        auto& log = SettingsSyncLog::instance();
        log->activate(upath(folder.path()), "R1");
        logReceipt(SyncFunction::FindOutOfSyncSettings, SyncAction::None, SyncResult::Entry, "no context");
        {
            // The record logged inside this scope ties the log to the context, so leaving the
            // scope shuts it down.
            foundation::usm::ProcessContext context;
            logRecordOf(SyncFunction::FindOutOfSyncSettings, SyncAction::None, SyncResult::Exit, u"", "in context");
        }
        logReceipt(SyncFunction::FindOutOfSyncSettings, SyncAction::None, SyncResult::Entry, "after");
        log->flush();
        // The three lines are Begin, "no context" and "in context"; "after" came too late.
        const auto all = allLines(folder.path());
        if (all.size() != 3) return std::fprintf(stderr, "%zu lines\n", all.size()), 1;
        if (splitFields(all[2]).back() != "in context") return std::fprintf(stderr, "last: %s\n", all[2].c_str()), 1;
        if (splitFields(all[1]).size() != 7 || splitFields(all[2]).size() != 7)
            return std::fprintf(stderr, "an empty subject left a field\n"), 1;
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace settings::synclog::test
