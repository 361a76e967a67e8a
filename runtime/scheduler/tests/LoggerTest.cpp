/*
 * Checks the logger's console and file output by running each case in a child process and
 * examining the child's stderr or log file afterwards. The isolation is needed because the
 * logger's configuration belongs to the whole process and a repeated init is only reported. File
 * cases first put a private user database in place inside a mount namespace, so that the log
 * folder resolves to a temporary home. Expected lines are compared as literal text, apart from
 * time stamps, which are matched against digit patterns.
 */
#include "vy/scheduler/Logger.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RtTestSupport.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace vy::scheduler {
namespace {

using vy::testing::runInChild;
namespace ts = test;

const std::string kEsc = "\x1b";

// '#' in the pattern stands for one digit; everything else is literal.
bool matchesPattern(const std::string& text, const std::string& pattern) {
    // Equal lengths let one index walk both strings. "12:05" matches "##:##", while "1:05" is
    // refused here.
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

// Both patterns include the space before the channel column. The console form has 20 characters,
// the number at which the tests cut a console line; the file form adds a point and six digits,
// which makes 27.
const std::string kConsoleTime = "####-##-## ##:##:## ";
const std::string kFileTime = "####-##-## ##:##:##.###### ";

// The logger is process-wide, so every case configures it in a child.
vy::testing::ProcessResult logInChild(const std::string& level, const std::function<void()>& writeRecords) {
    // The callback runs in the child, so it can hand results back only through the output or the
    // exit code, not through captured variables.
    return runInChild([&] {
        Logger::init(level, true);
        writeRecords();
        return 0;
    });
}

TEST(RunnerLogger, ConsoleLineHasColourTimeChannelAndSeverityColumns) {
    struct Case {
        SeverityLevel level;
        int channel;
        std::string prefix;
        std::string fields;
    };
    // The sequences are green for trace, yellow for warning, red for error and reversed red for
    // fatal. The channel is padded to two characters but not cut, as 100 shows, and the severity
    // is padded to seven, the length of "warning".
    const Case cases[] = {
        {SeverityLevel::trace, 0, kEsc + "[32m", "[0 ] [trace  ] "},
        {SeverityLevel::debug, 0, "", "[0 ] [debug  ] "},
        {SeverityLevel::info, 0, "", "[0 ] [info   ] "},
        {SeverityLevel::warning, 0, kEsc + "[33m", "[0 ] [warning] "},
        {SeverityLevel::error, 7, kEsc + "[31m", "[7 ] [error  ] "},
        {SeverityLevel::fatal, 100, kEsc + "[31;7m", "[100] [fatal  ] "},
    };
    for (const auto& c : cases) {
        auto result = logInChild("trace", [&] { Logger::log(c.channel, "abc", c.level); });
        ASSERT_TRUE(result.exited);
        // rfind from position 0 tests for a prefix. For debug and info the prefix is empty, and
        // the time check below then shows that no colour sequence comes before the stamp.
        ASSERT_EQ(result.err.rfind(c.prefix, 0), 0u) << result.err;
        const std::string rest = result.err.substr(c.prefix.size());
        // substr throws when its start lies past the end, so a short line has to stop the test
        // here.
        ASSERT_GE(rest.size(), 20u) << result.err;
        EXPECT_TRUE(matchesPattern(rest.substr(0, 20), kConsoleTime)) << result.err;
        // The reset sequence is expected after uncoloured records too.
        EXPECT_EQ(rest.substr(20), c.fields + "abc" + kEsc + "[m\n");
    }
}

TEST(RunnerLogger, RecordsFromManyThreadsKeepTheirOwnChannel) {
    // A shared logger switched to each call's channel let one thread free the
    // channel value another was formatting, and mixed channels up.
    auto result = logInChild("info", [] {
        std::vector<std::thread> threads;
        for (int channel = 1; channel <= 4; ++channel) {
            threads.emplace_back([channel] {
                // The text repeats the channel number, so a record printed with another thread's
                // channel can be recognised.
                const std::string text = "from " + std::to_string(channel);
                for (int i = 0; i < 200; ++i) {
                    Logger::log(channel, text.c_str(), SeverityLevel::info);
                }
            });
        }
        for (auto& thread : threads) {
            // Joining is required before the vector goes away: destroying a joinable std::thread
            // terminates the process.
            thread.join();
        }
        // The runner's own records on the shared logger are not moved to a channel.
        BOOST_LOG_SEV(Logger::getLogger(), SeverityLevel::info) << "shared";
    });
    ASSERT_TRUE(result.exited);
    std::istringstream lines(result.err);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        for (int channel = 1; channel <= 4; ++channel) {
            const std::string text = "from " + std::to_string(channel);
            if (line.find(text) != std::string::npos) {
                ++count;
                EXPECT_NE(line.find("[" + std::to_string(channel) + " ] [info   ] " + text), std::string::npos) << line;
            }
        }
    }
    // Four threads write 200 records each. A lost record lowers the count and a duplicated one
    // raises it.
    EXPECT_EQ(count, 800);
    EXPECT_NE(result.err.find("[0 ] [info   ] shared"), std::string::npos) << result.err;
}

TEST(RunnerLogger, ConsoleMessageEndingInLineEndStillEndsAfterReset) {
    auto result = logInChild("info", [] { Logger::log(0, "line\n", SeverityLevel::info); });
    // The message's own line end stays in front of the reset sequence, so this record takes up two
    // lines.
    EXPECT_NE(result.err.find("line\n" + kEsc + "[m\n"), std::string::npos) << result.err;
}

TEST(RunnerLogger, GlobalFilterPassesRecordsAtOrAboveTheLevel) {
    struct Case {
        std::string level;
        std::string passing;  // one letter per passing severity, trace to fatal
    };
    const Case cases[] = {
        {"trace", "TDIWEF"}, {"debug", "DIWEF"}, {"info", "IWEF"}, {"warning", "WEF"}, {"error", "EF"}, {"fatal", "F"},
    };
    const char* names = "TDIWEF";
    for (const auto& c : cases) {
        auto result = logInChild(c.level, [&] {
            for (int i = 0; i < 6; ++i) {
                // The brackets keep a letter from being found elsewhere in the line. The index
                // also serves as the severity, so the enumerators must run from 0 for trace to 5
                // for fatal.
                const char text[] = {'<', names[i], '>', 0};
                Logger::log(0, text, static_cast<SeverityLevel>(i));
            }
        });
        std::string passed;
        for (int i = 0; i < 6; ++i) {
            if (result.err.find(std::string("<") + names[i] + ">") != std::string::npos) {
                passed += names[i];
            }
        }
        EXPECT_EQ(passed, c.passing) << "level " << c.level;
    }
}

TEST(RunnerLogger, LaterFilterLevelReplacesTheFirst) {
    auto result = logInChild("error", [] {
        Logger::log(0, "<dropped>", SeverityLevel::info);
        // If the new filter were combined with the first instead of replacing it, the debug record
        // below would still be dropped.
        Logger::setFilterLevel("debug");
        Logger::log(0, "<kept>", SeverityLevel::debug);
    });
    EXPECT_EQ(result.err.find("<dropped>"), std::string::npos);
    EXPECT_NE(result.err.find("<kept>"), std::string::npos);
}

TEST(RunnerLogger, UnknownFilterLevelWarnsWithoutLineEndAndFiltersAtInfo) {
    // Names are matched exactly, so another case or a shortened form counts as unknown.
    for (const std::string level : {"INFO", "Warning", "warn", ""}) {
        auto result = runInChild([&] {
            Logger::setFilterLevel(level);
            // The mark right behind the warning proves that the warning has no line end and is
            // written even before init.
            std::fputs("|", stderr);
            Logger::init("info", true);
            // Repeated after init so that the fallback decides the filter in force for the two
            // records below.
            Logger::setFilterLevel(level);
            Logger::log(0, "<debug>", SeverityLevel::debug);
            Logger::log(0, "<info>", SeverityLevel::info);
            return 0;
        });
        const std::string warning = "Unknown log filter level: " + level + ". Defaulting to info level filtering.";
        EXPECT_EQ(result.err.rfind(warning + "|", 0), 0u) << result.err;
        EXPECT_EQ(result.err.find("<debug>"), std::string::npos);
        EXPECT_NE(result.err.find("<info>"), std::string::npos);
    }
}

TEST(RunnerLogger, SecondInitAndLogBeforeInitAreReportedNotFatal) {
    auto result = runInChild([] {
        Logger::log(0, "early", SeverityLevel::info);
        Logger::init("info", true);
        Logger::init("info", true);  // must not add a second console sink
        Logger::log(0, "<once>", SeverityLevel::info);
        return Logger::isInitialized() ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("Logger::log called before Logger::init."), std::string::npos);
    EXPECT_NE(result.err.find("Logger::init called more than once"), std::string::npos);
    const auto first = result.err.find("<once>");
    ASSERT_NE(first, std::string::npos);
    // The search resumes one past the first hit; a second console sink would have printed the
    // record twice.
    EXPECT_EQ(result.err.find("<once>", first + 1), std::string::npos) << result.err;
}

// The file sink's folder is "<home of the service account>/logs/". The test
// gives the account a home in a temporary folder through a private copy of
// the user database.
class RunnerLogFile : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running. The account is appended to a copy of the
    // real database, so other users still resolve in the child. The logs folder is left to each
    // test, since its absence is one of the cases.
    void SetUp() override {
        if (!ts::isRoot()) {
            GTEST_SKIP() << "needs root for a private mount namespace";
        }
        passwd_ = dir_.path() + "/passwd";
        home_ = dir_.path() + "/home";
        ::mkdir(home_.c_str(), 0755);
        vy::testing::writeFile(passwd_,
                               vy::testing::readFile("/etc/passwd") + "dvok:x:4242:4242::" + home_ + ":/bin/false\n");
    }

    vy::testing::ProcessResult initInChild(const boost::optional<std::string>& file,
                                           const std::function<void()>& writeRecords) {
        return runInChild([&] {
            // The private namespace must come before the bind mount, or the replaced database
            // would be visible to the whole system. Both must precede init, which looks up the
            // home folder. A failed step returns its own exit code, which the tests check for
            // missing permission.
            if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
            if (int rc = vy::testing::childExitCode(vy::testing::bindMount(passwd_, "/etc/passwd"))) return rc;
            Logger::init("info", false, file);
            writeRecords();
            return 0;
        });
    }

    vy::testing::TempDir dir_;
    std::string passwd_;
    std::string home_;
};

TEST_F(RunnerLogFile, WritesPlainLinesBelowTheServiceAccountsLogsFolder) {
    ::mkdir((home_ + "/logs").c_str(), 0755);
    // Earlier content shows that the sink appends instead of truncating.
    vy::testing::writeFile(home_ + "/logs/run.log", "older\n");
    auto result = initInChild(std::string("run.log"), [] {
        Logger::log(0, "abc", SeverityLevel::warning);
        // A message with its own line end gets no second one in the file.
        Logger::log(3, "ends\n", SeverityLevel::error);
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no console sink asked for
    const std::string text = vy::testing::readFile(home_ + "/logs/run.log");
    const std::string first = "[0 ] [warning] abc\n";
    const std::string second = "[3 ] [error  ] ends\n";
    const std::size_t stamp = kFileTime.size();
    // The size is 6 for "older\n", two stamps of 27, then 19 and 20 for the records: 99 in all.
    // Checking it first keeps the substr positions below in range.
    ASSERT_EQ(text.size(), 6 + 2 * stamp + first.size() + second.size()) << text;
    EXPECT_EQ(text.substr(0, 6), "older\n");
    EXPECT_TRUE(matchesPattern(text.substr(6, stamp), kFileTime)) << text;
    EXPECT_EQ(text.substr(6 + stamp, first.size()), first);
    EXPECT_TRUE(matchesPattern(text.substr(6 + stamp + first.size(), stamp), kFileTime)) << text;
    EXPECT_EQ(text.substr(6 + 2 * stamp + first.size()), second);
}

TEST_F(RunnerLogFile, MissingLogsFolderIsNotCreatedAndRecordsAreDropped) {
    auto result = initInChild(std::string("run.log"), [] { Logger::log(0, "lost", SeverityLevel::error); });
    VY_SKIP_IF_NOT_PERMITTED(result);
    // Neither init nor log reports the missing folder to its caller, so the child still exits with
    // 0.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(vy::testing::fileExists(home_ + "/logs"));
}

TEST_F(RunnerLogFile, NoFileNameOpensNoFile) {
    ::mkdir((home_ + "/logs").c_str(), 0755);
    auto result = initInChild(boost::none, [] { Logger::log(0, "console only", SeverityLevel::error); });
    VY_SKIP_IF_NOT_PERMITTED(result);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto dir = opendir((home_ + "/logs").c_str());
    int entries = 0;
    while (dirent* e = readdir(dir)) {
        // Names that start with a dot are skipped, which leaves out the "." and ".." entries.
        entries += e->d_name[0] != '.';
    }
    closedir(dir);
    EXPECT_EQ(entries, 0);
}

}  // namespace
}  // namespace vy::scheduler
