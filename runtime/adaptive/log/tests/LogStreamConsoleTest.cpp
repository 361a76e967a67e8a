// Loggers whose context DLT refuses (an empty context id) and the console
// path of their streams, each case in a child process.
#include <ara/log/logger.h>

#include <dlt/dlt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vy/testing/ConsoleMessages.h"
#include "vy/testing/Process.h"

namespace ara::log {
namespace {

// DLT's own diagnostics off, as the first CreateLogger would set them.
vy::testing::ProcessResult runInChild(const std::function<int()>& fn) {
    // The qualified name matters: this wrapper has the same name, and an unqualified call would
    // find the wrapper itself.
    return vy::testing::runInChild([&] {
        // The tests build Logger and LogStream directly rather than through CreateLogger, so the
        // child makes this call itself. It comes before fn, whose loggers register their contexts
        // as soon as they are constructed.
        dlt_log_init(4);
        return fn();
    });
}

using vy::testing::consoleMessages;
using vy::testing::consoleTimeText;
using vy::testing::kDltNotReadyLine;
using vy::testing::outputLines;

// With the context refused, a level is enabled when it is at least 1 and at most the threshold.
// For kWarn (3) the levels 0 to 7 give 0, 1, 1, 1, 0, 0, 0, 0, hence "01110000".
TEST(RefusedContext, RegistrationLineAndThresholdDecideIsEnabled) {
    struct Case {
        LogLevel threshold;
        std::string enabled;  // IsEnabled of Off to Verbose, then 7
    } cases[] = {
        {LogLevel::kOff, "00000000"},  {LogLevel::kFatal, "01000000"},   {LogLevel::kWarn, "01110000"},
        {LogLevel::kInfo, "01111000"}, {LogLevel::kVerbose, "01111110"},
    };
    // Each threshold gets a child of its own, so the output holds exactly one registration line
    // and one line of digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.threshold));
        const auto r = runInChild([&] {
            Logger logger("", "refused", c.threshold);
            std::string digits;
            // The loop runs one past kVerbose (6) to show that an unknown level stays disabled
            // even under the highest threshold.
            for (int level = 0; level <= 7; ++level)
                digits += logger.IsEnabled(static_cast<LogLevel>(level)) ? '1' : '0';
            std::printf("%s\n", digits.c_str());
            // Exit code 1 means DLT took the empty id. The check after the child then stops the
            // test with that reason, since the expected output would make no sense.
            return logger.isRegistered() ? 1 : 0;
        });
        ASSERT_EQ(r.exitCode, 0) << "DLT accepted an empty context id";
        // MatchesRegex must match the whole text, so a stray line from DLT fails the case too. The
        // error number is left open but has to be negative.
        EXPECT_THAT(r.out, ::testing::MatchesRegex("logging: unable to register context \\[\\] to DLT back-end\\. "
                                                   "Error-code: -[0-9]+\n" +
                                                   c.enabled + "\n"));
    }
}

// The logger gets a view of a string that is then overwritten with another text of four
// characters. A logger that kept only the view would read "XXXX" here.
TEST(RefusedContext, LoggerKeepsItsOwnCopyOfTheContextId) {
    const auto r = runInChild([] {
        std::string id = "TMP1";
        Logger logger(ara::core::StringView(id), "temporary", LogLevel::kInfo);
        id.assign("XXXX");
        const auto kept = logger.getContextId();
        // The id comes back as a view, which need not end in a NUL, so the string is built from
        // pointer and size before it is compared.
        return std::string(kept.data(), kept.size()) == "TMP1" ? 0 : 1;
    });
    EXPECT_EQ(r.exitCode, 0);
}

// Every row becomes one console message, and messages and rows are then paired by position. A row
// that printed nothing, or printed twice, would shift all later pairs, which is why the count is
// checked first.
TEST(ConsolePath, EveryArgumentTypeHasItsText) {
    // Static storage lets the lambdas in the table use the array without capturing it.
    static const char raw[] = {'x', 'y', 'z'};
    struct Case {
        const char* what;
        std::function<void(LogStream&)> write;
        // The expected text leaves out the time and colon that a stream starts with; only what the
        // row wrote is compared.
        std::string text;
    } cases[] = {
        {"text, int, bool", [](LogStream& s) { s << "a" << 42 << true; }, "a421"},
        {"false", [](LogStream& s) { s << false; }, "0"},
        {"uint8 is the byte", [](LogStream& s) { s << std::uint8_t{65}; }, "A"},
        {"int8 is the byte", [](LogStream& s) { s << std::int8_t{66}; }, "B"},
        {"uint16", [](LogStream& s) { s << std::uint16_t{65535}; }, "65535"},
        {"uint32", [](LogStream& s) { s << std::uint32_t{4000000000u}; }, "4000000000"},
        {"uint64", [](LogStream& s) { s << std::numeric_limits<std::uint64_t>::max(); }, "18446744073709551615"},
        {"int16", [](LogStream& s) { s << std::int16_t{-5}; }, "-5"},
        {"int64", [](LogStream& s) { s << std::numeric_limits<std::int64_t>::min(); }, "-9223372036854775808"},
        {"double exponent", [](LogStream& s) { s << 1e10; }, "1e+10"},
        {"double fixed", [](LogStream& s) { s << 0.1; }, "0.1"},
        {"float", [](LogStream& s) { s << 3.0f; }, "3"},
        {"six digits", [](LogStream& s) { s << 3.14159265; }, "3.14159"},
        {"null const char*", [](LogStream& s) { s << "<" << static_cast<const char*>(nullptr) << ">"; }, "<>"},
        {"view is exact", [](LogStream& s) { s << ara::core::StringView("abcdef", 3); }, "abc"},
        {"empty null view", [](LogStream& s) { s << "<" << ara::core::StringView(nullptr, 0) << ">"; }, "<>"},
        {"hex8", [](LogStream& s) { s << LogHex8{42}; }, "2a"},
        {"hex16", [](LogStream& s) { s << LogHex16{255}; }, "ff"},
        {"hex32", [](LogStream& s) { s << LogHex32{0xDEADBEEF}; }, "deadbeef"},
        {"hex64 of 0", [](LogStream& s) { s << LogHex64{0}; }, "0"},
        {"bin8", [](LogStream& s) { s << LogBin8{5}; }, "101"},
        {"bin16", [](LogStream& s) { s << LogBin16{256}; }, "100000000"},
        {"bin32 of 0 prints one 0", [](LogStream& s) { s << LogBin32{0}; }, "0"},
        {"bin8 of 0 prints one 0", [](LogStream& s) { s << LogBin8{0}; }, "0"},
        {"bin64 top bit", [](LogStream& s) { s << LogBin64{1ull << 63}; }, "1" + std::string(63, '0')},
        {"HexFormat negative",
         [](LogStream& s) { s << HexFormat(std::int32_t{-2}) << " " << HexFormat(std::int8_t{-1}); }, "fffffffe ff"},
        {"BinFormat negative", [](LogStream& s) { s << BinFormat(std::int16_t{-1}); }, std::string(16, '1')},
        {"HexFormat width", [](LogStream& s) { s << HexFormat(std::uint64_t{1} << 40); }, "10000000000"},
        {"raw buffer",
         [](LogStream& s) {
             // The size decides, not the array: two of the three bytes are written, so 'z' must
             // not appear.
             s << LogRawBuffer{raw, 2};
         },
         "xy"},
        {"null raw buffer",
         [](LogStream& s) {
             // The null pointer is tested before the size is used, so the 4 reads no memory and
             // the brackets end up side by side.
             s << "<" << LogRawBuffer{nullptr, 4} << ">";
         },
         "<>"},
        {"levels", [](LogStream& s) { s << LogLevel::kWarn << LogLevel::kOff << LogLevel::kVerbose; },
         "WarnOffVerbose"},
        {"level above 6", [](LogStream& s) { s << "<" << static_cast<LogLevel>(7) << ">"; }, "<>"},
    };
    const auto r = runInChild([&] {
        Logger logger("", "console", LogLevel::kVerbose);
        for (const auto& c : cases) {
            // The stream lives for one iteration only. Its destructor prints the message, so each
            // row is out before the next one starts.
            LogStream stream = logger.LogInfo();
            c.write(stream);
        }
        return 0;
    });
    const auto messages = consoleMessages(r.out);
    // This has to be an ASSERT: the loop below indexes cases by message number and would run past
    // the array if there were more messages than rows.
    ASSERT_EQ(messages.size(), std::size(cases)) << r.out;
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], cases[i].text) << cases[i].what;
}

// On the console path the insertion itself throws for a null view with a size. When a DLT message
// is open the same kind of view is merely missing, as the "rejected" command of the probe shows.
TEST(ConsolePath, NullViewWithASizeThrowsAndAddsNothing) {
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kInfo);
        auto stream = logger.LogWarn();
        stream << "before";
        try {
            stream << ara::core::StringView(nullptr, 3);
        } catch (const std::logic_error&) {
            // Writing after the exception shows that the stream is still usable and that the text
            // before the failed insertion was kept.
            stream << " caught";
        }
        return 0;
    });
    EXPECT_EQ(consoleMessages(r.out), std::vector<std::string>{"before caught"});
}

// Under the threshold kWarn (3), Info (4), Debug (5) and Verbose (6) are too high, and Off (0) is
// refused because enabled levels start at 1.
TEST(ConsolePath, DisabledLevelsEmitNothing) {
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kWarn);
        logger.LogInfo() << "info";
        logger.LogVerbose() << "verbose";
        logger.createLogStream(LogLevel::kOff) << "off";
        auto quiet = logger.LogDebug();
        quiet << "debug";
        // An explicit Flush must not print for a disabled stream either, so this path is tried as
        // well as the destructor.
        quiet.Flush();
        logger.LogWarn() << "warn";
        return 0;
    });
    EXPECT_EQ(consoleMessages(r.out), std::vector<std::string>{"warn"});
}

TEST(ConsolePath, FlushPrintsWhatCameSinceTheLastOne) {
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kInfo);
        auto stream = logger.LogInfo();
        stream << "x";
        stream.Flush();
        stream << "y";
        stream.Flush();
        return 0;
    });
    const auto lines = outputLines(r.out);
    // The seven lines are the registration refusal, then three messages of two lines each: one for
    // each Flush and one from the destructor.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_TRUE(std::regex_search(lines[2], consoleTimeText())) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - 2), ":x");
    EXPECT_EQ(lines[3], kDltNotReadyLine);
    // The whole line is "y": the time text belongs to the first message of a stream and is not
    // repeated after a Flush.
    EXPECT_EQ(lines[4], "y");
    EXPECT_EQ(lines[5], kDltNotReadyLine);
    // Nothing was written after the second Flush, yet the end of the stream still prints a
    // message, with empty text.
    EXPECT_EQ(lines[6], "");
}

TEST(ConsolePath, MovedFromStreamEmitsNothing) {
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kInfo);
        auto first = logger.LogInfo();
        first << "a";
        {
            // The inner scope ends the new stream first, so "ab" is printed while the moved-from
            // stream still exists and can be tried afterwards.
            LogStream second(std::move(first));
            second << "b";
        }
        first << "c";
        // Neither this Flush nor the destructor of first may print; either would add a second
        // message to the expected single "ab".
        first.Flush();
        return 0;
    });
    EXPECT_EQ(consoleMessages(r.out), std::vector<std::string>{"ab"});
}

TEST(ConsolePath, StreamWithoutALoggerPrints) {
    const auto r = runInChild([] {
        // The temporary stream ends with the full expression, so its message is printed before the
        // child returns.
        LogStream(ara::core::StringView("ALON"), LogLevel::kVerbose) << "alone " << std::int32_t{7};
        return 0;
    });
    EXPECT_EQ(consoleMessages(r.out), std::vector<std::string>{"alone 7"});
}

// The time text was once taken from ctime's shared buffer: streams made on
// several threads at once must each get a whole one.
TEST(ConsolePath, StreamsOfManyThreadsKeepTheirTimeTextAndLines) {
    // Eight threads with 200 lines each make 1600 messages, and a lost or torn one changes that
    // count or fails the parsing below.
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    const auto r = runInChild([] {
        Logger logger("", "", LogLevel::kInfo);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&logger, t] {
                for (int n = 0; n < kLines; ++n) logger.LogInfo() << "thread " << std::int32_t{t} << " line " << n;
            });
        // The threads hold a reference to logger, so they must all end before it goes out of
        // scope.
        for (auto& t : threads) t.join();
        return 0;
    });
    const auto messages = consoleMessages(r.out);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kLines));
    // Holds the next line number due from each thread. Messages of different threads may mix in
    // any order, but those of one thread must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    for (const auto& m : messages) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(m.c_str(), "thread %d line %d", &t, &n), 2) << m;
        // The range is asserted before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads) << m;
        EXPECT_EQ(n, next[t]++) << m;
    }
}

}  // namespace
}  // namespace ara::log
