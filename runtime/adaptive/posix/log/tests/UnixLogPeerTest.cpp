// The POSIX logging library as applications use it: a probe program run
// with a real dlt-daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vy/testing/ConsoleMessages.h"
#include "vy/testing/DltDaemon.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace {

using vy::testing::DltArgument;
using vy::testing::DltDaemon;
using vy::testing::DltRecord;
using vy::testing::TempDir;

// The probe is expected in the same directory as this test program.
std::string probe() { return vy::testing::selfDir() + "/unix_log_probe"; }

// Keeps the order of arrival, which the checks on message sequences rely on.
std::vector<DltRecord> of(const std::vector<DltRecord>& records, const std::string& app, const std::string& ctx) {
    std::vector<DltRecord> mine;
    for (const auto& m : records)
        if (m.app == app && m.context == ctx) mine.push_back(m);
    return mine;
}

// The arguments' values of a message, as "|"-separated text.
std::string values(const DltRecord& m) {
    std::string text;
    for (const auto& a : m.args) {
        if (!text.empty()) text += '|';
        // Strings are taken as their bytes and numbers as decimal text, so "count", 3 and "done"
        // give "count|3|done". Floats have no case of their own, so only strings and integers
        // belong here.
        text += a.isString() ? a.bytes : a.isSigned() ? std::to_string(a.signedValue) : std::to_string(a.unsignedValue);
    }
    return text;
}

// Each test gets a fresh daemon and an empty working directory, as GoogleTest builds a new fixture
// for every test.
class UnixLog : public ::testing::Test {
protected:
    DltDaemon daemon;
    TempDir cwd{"cwd"};

    vy::testing::ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{probe()};
        argv.insert(argv.end(), args.begin(), args.end());
        vy::testing::ProcessOptions options;
        // Relative DLT file names given to the probe end up in the temporary directory.
        options.workingDir = cwd.path();
        // Points the probe at this test's own daemon.
        options.env = daemon.appEnv();
        auto r = vy::testing::runProcess(argv, options);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
        return r;
    }
    // Waits until at least n records of this application and context have come, then returns all
    // of them, so callers also notice surplus ones.
    std::vector<DltRecord> await(const std::string& app, const std::string& ctx, std::size_t n) {
        // A time-out shows in the callers' checks of what arrived.
        (void)daemon.waitForRecords([&](const auto& records) { return of(records, app, ctx).size() >= n; });
        return of(daemon.records(), app, ctx);
    }
};

TEST_F(UnixLog, OnlyTheFirstInitLoggingCounts) {
    // The second init asks for local printing (mode 4) under another id. Had it counted, the text
    // would show in the output or the record would carry "SCND".
    const auto r = run({"init", "FRST", "first", "2", "first.dlt", "4", "init", "SCND", "second", "4", "-", "4",
                        "logger", "CTX1", "4", "log", "CTX1", "4", "into the first file"});
    EXPECT_EQ(r.out.find("into the first file"), std::string::npos) << "no local printing: " << r.out;
    const auto records = vy::testing::readDltFile(cwd / "first.dlt");
    // Stops here on a wrong count, since the checks below index the first record.
    ASSERT_EQ(records.size(), 1u) << DltDaemon::convertFile(cwd / "first.dlt");
    EXPECT_EQ(records[0].app, "FRST");
    EXPECT_EQ(values(records[0]), "into the first file");
}

// Runs the probe once for each mode and checks three places: its output, the default file and the
// daemon.
TEST_F(UnixLog, ModesDecideWhereMessagesGo) {
    struct Case {
        const char* what;
        std::string mode;
        std::string path;
        std::string file;  // the DLT file written, if any
        bool localPrint;
    } cases[] = {
        {"console", "4", "-", "", true},
        {"file with an empty path", "2", "-", "TARGETAPP.dlt", false},
        {"console and file together act on neither", "6", "-", "", false},
        {"daemon only", "1", "-", "", false},
    };
    // The daemon keeps the records of earlier cases: each case waits for its
    // own record, not for the first of the context.
    std::size_t sentToDaemon = 0;
    // Cases 1, 3 and 4 reach the daemon and raise the expected count to 1, 2 and 3; the file case
    // does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run({"init", "TARGETAPP", "modes", c.mode, c.path, "4", "logger", "MODE", "4", "log", "MODE",
                            "4", std::string("mode ") + c.mode});
        // DLT ids hold four characters, so TARGETAPP shows as "TARG". The local print must be
        // there exactly when the case expects it.
        EXPECT_EQ(r.out.find("TARG MODE log info V 1 [mode " + c.mode + "]") != std::string::npos, c.localPrint)
            << r.out;
        // The file name keeps the full application id, unlike the DLT id.
        EXPECT_EQ(vy::testing::fileExists(cwd / "TARGETAPP.dlt"), !c.file.empty());
        if (!c.file.empty()) {
            EXPECT_NE(DltDaemon::convertFile(cwd / c.file).find("TARG MODE log info V 1 [mode 2]"), std::string::npos);
            // The cases share one directory, so a file left here would fail the check that later
            // cases write none.
            std::remove((cwd / c.file).c_str());
        } else {
            const auto got = await("TARG", "MODE", ++sentToDaemon);
            // An exact count also guards the back() below against an empty result.
            ASSERT_EQ(got.size(), sentToDaemon) << daemon.received();
            EXPECT_EQ(values(got.back()), "mode " + c.mode);
        }
    }
}

TEST_F(UnixLog, AnUnopenableFileFallsBackToLocalPrinting) {
    // A directory already has the requested name, so opening it as a log file must fail.
    ASSERT_EQ(::mkdir((cwd / "folder.dlt").c_str(), 0755), 0);
    const auto r = run({"init", "BADF", "file", "2", "folder.dlt", "4", "quickexit", "logger", "BCTX", "4", "log",
                        "BCTX", "4", "printed instead"});
    // Compared whole: the message has no line end, and nothing else may appear on standard error.
    EXPECT_EQ(r.err, "Problem while trying to log to a file. So enabling console logging");
    EXPECT_NE(r.out.find("BADF BCTX log info V 1 [printed instead]"), std::string::npos) << r.out;
}

// Sends one message with an argument for each operator<< of the stream and compares type, width
// and coding in order.
TEST_F(UnixLog, EveryArgumentArrivesWithItsDltType) {
    run({"init", "TYPS", "types", "1", "-", "6", "logger", "TYPE", "6", "types", "TYPE"});
    const auto got = await("TYPS", "TYPE", 1);
    ASSERT_EQ(got.size(), 1u) << daemon.received();
    std::vector<std::string> kinds;
    for (const DltArgument& a : got[0].args) {
        std::string kind = a.isBool()       ? "bool"
                           : a.isSigned()   ? "sint"
                           : a.isUnsigned() ? "uint"
                           : a.isFloat()    ? "float"
                           : a.isString()   ? "string"
                           : a.isRaw()      ? "raw"
                                            : "?";
        // Builds names such as "uint16/2": the kind, its width in bits if there is one, then its
        // coding if there is one.
        if (a.bits()) kind += std::to_string(a.bits());
        if (a.coding()) kind += "/" + std::to_string(a.coding());
        kinds.push_back(kind);
    }
    // Hex values arrive with coding 2. Binary values have coding 3 at 8 and 16 bits, while those
    // of 32 and 64 bits arrive as plain unsigned integers.
    EXPECT_THAT(kinds,
                ::testing::ElementsAre("bool8", "uint8", "uint16", "uint32", "uint64", "sint8", "sint16", "sint32",
                                       "sint64", "float32", "float64", "string", "string", "uint8/2", "uint16/2",
                                       "uint32/2", "uint64/2", "raw", "uint8/3", "uint16/3", "uint32", "uint64"));
    ASSERT_EQ(got[0].args.size(), 22u);
    EXPECT_EQ(got[0].args[11].bytes, "up to") << "a std::string goes up to its first NUL";
    // A raw buffer is sent with its length, so the zero byte in the middle survives, unlike in the
    // string above.
    EXPECT_EQ(got[0].args[17].bytes, std::string("r\0w", 3));
    // A value far outside the 32-bit range shows that all 64 bits and the sign arrive.
    EXPECT_EQ(got[0].args[8].signedValue, -9000000000000000000ll);
}

// Three separate writes and no flush: the end of the wrapper has to send them as three arguments
// of one record.
TEST_F(UnixLog, AWrapperEndedWithoutFlushSendsOneMessage) {
    run({"init", "QVAP",  "qv",    "1",    "-", "4",      "qv",   "QV01", "4",     "qvtext",
         "QV01", "count", "qvint", "QV01", "3", "qvtext", "QV01", "done", "qvend", "QV01"});
    const auto got = await("QVAP", "QV01", 1);
    ASSERT_EQ(got.size(), 1u) << daemon.received();
    EXPECT_EQ(got[0].level, 4);
    EXPECT_EQ(values(got[0]), "count|3|done");
    // The text form of 3 is the same for signed and unsigned, so the type is checked separately.
    EXPECT_TRUE(got[0].args[1].isSigned());
}

// The explicit flush ends "at info", the level change ends "still info" at the old level 4, and
// the end of the wrapper sends the rest at level 5.
TEST_F(UnixLog, SetLogLevelEmitsTheOpenMessageAndGoesOnAtTheNewLevel) {
    run({"init",   "QVLV",    "qv",       "1",     "-",      "4",    "qv",         "QV02",    "4",    "qvtext",
         "QV02",   "at info", "qvflush",  "QV02",  "qvtext", "QV02", "still info", "qvlevel", "QV02", "5",
         "qvtext", "QV02",    "at debug", "qvint", "QV02",   "5",    "qvend",      "QV02"});
    const auto got = await("QVLV", "QV02", 3);
    std::vector<std::pair<int, std::string>> messages;
    for (const auto& m : got) messages.emplace_back(m.level, values(m));
    // Both arguments written after the change share one message, which gives "at debug|5".
    EXPECT_EQ(messages,
              (std::vector<std::pair<int, std::string>>{{4, "at info"}, {4, "still info"}, {5, "at debug|5"}}))
        << daemon.received();
}

// The daemon's own debug output shows the order in which it registers and
// unregisters contexts.
TEST(UnixLogLevelChange, TheContextIsRegisteredAgainBeforeTheOldOneGoes) {
    vy::testing::DltDaemonOptions options;
    // Raises the daemon's own log level so that it reports context registrations; this is why the
    // test makes its daemon itself instead of using the fixture.
    options.extraConfig = {"LoggingLevel = 7"};
    DltDaemon daemon(options);
    TempDir cwd("cwd");
    vy::testing::ProcessOptions run;
    run.workingDir = cwd.path();
    run.env = daemon.appEnv();
    const auto r = vy::testing::runProcess(
        {probe(), "init", "QVRG", "qv", "1", "-", "4", "qv", "QV03", "4", "qvlevel", "QV03", "5", "qvend", "QV03"},
        run);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The two texts must not match each other's lines: "Unregistered CtID" does not contain
    // "ContextID".
    const std::string registered = "ContextID 'QV03' registered for ApID 'QVRG'";
    const std::string unregistered = "Unregistered CtID 'QV03' for ApID 'QVRG'";
    std::vector<std::string> events;
    // Reads the whole daemon output again on each poll, so the list is cleared first to avoid
    // counting a line twice.
    const auto seen = [&] {
        events.clear();
        for (const auto& line : vy::testing::outputLines(daemon.daemonOutput())) {
            if (line.find(registered) != std::string::npos) events.push_back("registered");
            if (line.find(unregistered) != std::string::npos) events.push_back("unregistered");
        }
        return events.size() >= 3;
    };
    // Up to 30 rounds of 300 ms, about 9 s in all, with a nudge to the daemon after each round
    // that did not yet show three events.
    for (int nudges = 0; nudges < 30 && !vy::testing::waitFor(seen, std::chrono::milliseconds(300)); ++nudges)
        daemon.nudge();
    // The daemon forgets the context with the old registration, so the new
    // one's end at exit is not reported again.
    EXPECT_EQ(events, (std::vector<std::string>{"registered", "registered", "unregistered"})) << daemon.daemonOutput();
}

}  // namespace
