// POSIX loggers whose context DLT refuses (an empty context id), without
// initLogging, and the console path of their streams and wrappers.
#include <posix/log/logger.h>
#include <posix/log/qv_log.h>

#include <dlt/dlt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vy/testing/ConsoleMessages.h"
#include "vy/testing/Process.h"

namespace posix::log {
namespace {

using vy::testing::consoleMessages;
using Messages = std::vector<std::string>;

// Each case gets a process of its own, so DLT's process-wide state does not carry over and the
// printed output can be captured.
vy::testing::ProcessResult runInChild(const std::function<void()>& fn) {
    return vy::testing::runInChild([&] {
        dlt_log_init(4);  // DLT's own diagnostics off, as initLogging would set them
        fn();
        return 0;
    });
}

TEST(UnixRefusedContext, RegistrationLineThenTheConsoleAtItsThreshold) {
    const auto r = runInChild([] {
        Logger logger("", "refused", LogLevel::kInfo);
        std::string digits;
        // One digit for each level from 0 to 7, the first being kOff.
        for (int level = 0; level <= 7; ++level) digits += logger.IsEnabled(static_cast<LogLevel>(level)) ? '1' : '0';
        logger.LogInfo() << digits;
        logger.LogDebug() << "hidden";
        logger.unregisterContext();  // nothing to give back
    });
    // The exact error number is left open; only its minus sign is checked.
    EXPECT_THAT(r.out, ::testing::StartsWith("logging: unable to register context [] to DLT back-end. Error-code: -"));
    // Levels 1 to 4 pass a threshold of kInfo. The debug message is absent because level 5 does
    // not.
    EXPECT_EQ(consoleMessages(r.out), Messages{"01111000"});
}

TEST(UnixConsolePath, ValuesHaveTheTextsOfTheAdaptiveStreams) {
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kVerbose);
        // Pieces in order: "a", "42", "1" for true, "A" for 65, "-5", "1e+10", "ff", "101", "0",
        // and nothing for the null pointer.
        logger.LogWarn() << "a" << std::int32_t{42} << true << std::uint8_t{65} << std::int16_t{-5} << 1e10
                         << LogHex16{255} << LogBin8{5} << LogBin32{0} << static_cast<const char*>(nullptr);
        // The explicit length 8 keeps the zero byte in the string, and the console must keep it
        // too.
        logger.LogWarn() << std::string("with\0nul", 8);
        // A null buffer adds nothing despite its size of 3; the second gives 2 of its 3 bytes.
        logger.LogWarn() << "<" << LogRawBuffer{nullptr, 3} << LogRawBuffer{"xyz", 2} << ">";
    });
    EXPECT_EQ(consoleMessages(r.out), (Messages{"a421A-51e+10ff1010", std::string("with\0nul", 8), "<xy>"}));
}

TEST(UnixConsolePath, StreamFlushPrintsWhatCameSinceTheLastOne) {
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kInfo);
        auto stream = logger.LogInfo();
        stream << "x";
        stream.Flush();
        stream << "y";
        stream.Flush();
    });
    const auto lines = vy::testing::outputLines(r.out);
    // One registration line, then two lines for each of three messages: "x", "y" and the empty one
    // that the stream emits when it ends.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    // Only the end is compared, since the time text before it varies.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), ":x");
    EXPECT_EQ(lines[4], "y");
    EXPECT_EQ(lines[6], "");
}

TEST(UnixConsolePath, WrapperKeepsOneMessageUntilFlushLevelChangeOrEnd) {
    const auto r = runInChild([] {
        // The empty context id makes DLT refuse the registration, which puts the wrapper on the
        // console path.
        qv_log log("", "wrapper", Level::kInfo);
        log << "a" << std::int32_t{1};
        log.Flush();
        log << "b";
        log << std::uint16_t{2};
        log.setLogLevel(Level::kError);  // emits "b2"; now Error only
        log << "c";
    });
    // Each logger of the wrapper says that DLT refused its context; what
    // follows a flush has no time text of its own.
    const auto lines = vy::testing::outputLines(r.out);
    // Registration, two lines for "a1", two for "b2", registration of the second logger, two lines
    // for "c".
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_THAT(lines[0], ::testing::StartsWith("logging: unable to register context []"));
    EXPECT_EQ(consoleMessages(lines[1] + "\n" + lines[2] + "\n"), Messages{"a1"});
    EXPECT_EQ(lines[3], vy::testing::kDltNotReadyLine);
    EXPECT_EQ(lines[4], "b2");
    EXPECT_THAT(lines[5], ::testing::StartsWith("logging: unable to register context []"));
    // The level change made a new stream, so this message has its time text again.
    EXPECT_EQ(consoleMessages(lines[6] + "\n" + lines[7] + "\n"), Messages{"c"});
}

// At kOff no level is enabled, so neither Flush() nor the end of the wrapper prints a message.
TEST(UnixConsolePath, WrapperAtALevelItsLoggerDoesNotEnableEmitsNothing) {
    const auto r = runInChild([] {
        qv_log log("", "off", Level::kOff);
        log << "never";
        log.Flush();
    });
    EXPECT_EQ(consoleMessages(r.out), Messages{});
}

}  // namespace
}  // namespace posix::log
