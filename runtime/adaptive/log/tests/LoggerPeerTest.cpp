// The adaptive logging binding as applications use it: a probe program run
// with a real dlt-daemon, its manifest in its working folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vy/testing/DltDaemon.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace {

using vy::testing::DltArgument;
using vy::testing::DltDaemon;
using vy::testing::DltRecord;
using vy::testing::TempDir;
using vy::testing::writeFile;

// Tests compare this with the whole of standard error, so the text ends without a newline and any
// further output there fails them. It is expected both for a missing manifest and for one that is
// not JSON.
const std::string kNoManifest =
    "ExecutionManifest.json is inaccessible. Ensure this file is present in the directory from which the "
    "executable is run. Default LogLevel is 'Warn' and messages will be printed to the console.";

// The probe is looked up in the test program's own folder, so the two have to be placed together.
std::string probe() { return vy::testing::selfDir() + "/adaptive_log_probe"; }

// Counts occurrences that do not overlap, as each search resumes behind the last hit. The part
// must not be empty, because the search advances by its length.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Picks the records of one application and context and keeps their order of arrival, which the
// tests rely on when they index the result or compare lists.
std::vector<DltRecord> of(const std::vector<DltRecord>& records, const std::string& app, const std::string& ctx) {
    std::vector<DltRecord> mine;
    for (const auto& m : records)
        if (m.app == app && m.context == ctx) mine.push_back(m);
    return mine;
}

// The members are a comma-separated list of JSON members without outer braces, which become the
// content of the "Process" object.
std::string manifest(const std::string& members) { return "{\"Process\": {" + members + "}}"; }

// Google Test builds a new fixture for every test, so each has its own daemon and working folder.
// A manifest or a record from one test cannot reach another, but the cases looped over inside one
// test do share both.
class AdaptiveLog : public ::testing::Test {
protected:
    DltDaemon daemon;
    TempDir cwd{"cwd"};

    // Runs the probe to its end with the given commands. A test that wants a manifest has to write
    // it first, since the probe looks for it in its working folder.
    vy::testing::ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{probe()};
        argv.insert(argv.end(), args.begin(), args.end());
        vy::testing::ProcessOptions options;
        // The manifest is opened by a bare file name, so the working folder decides which one the
        // probe reads.
        options.workingDir = cwd.path();
        options.env = daemon.appEnv();
        auto r = vy::testing::runProcess(argv, options);
        // A failed ASSERT returns without a value, which a function with a result cannot do; so
        // this is an EXPECT, and the caller gets the result in any case.
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
        return r;
    }
    // Waits for count messages of app and context at the daemon.
    std::vector<DltRecord> await(const std::string& app, const std::string& ctx, std::size_t n) {
        // A time-out shows in the callers' checks of what arrived.
        (void)daemon.waitForRecords([&](const auto& records) { return of(records, app, ctx).size() >= n; });
        // Returns everything that has arrived for the pair, which can be fewer than n after a
        // time-out or more than n. Callers therefore compare the exact size.
        return of(daemon.records(), app, ctx);
    }
};

// No manifest is written here. The context id of the first logger, FRST, becomes the application
// id, and both loggers get the level Warn, so of the messages at 3 and 4 only the first may go
// out.
TEST_F(AdaptiveLog, WithoutAManifestTheFirstLoggerNamesTheApplicationAtWarn) {
    const auto r = run({"logger", "FRST", "first logger", "default", "logger", "SCND", "second", "default", "enabled",
                        "SCND", "log", "SCND", "3", "warned", "log", "SCND", "4", "not shown"});
    EXPECT_EQ(r.err, kNoManifest);
    EXPECT_NE(r.out.find("enabled SCND 01110000\n"), std::string::npos) << r.out;
    // Console mode: DLT prints the message locally too.
    EXPECT_NE(r.out.find("FRST SCND log warn V 1 [warned]"), std::string::npos) << r.out;
    const auto got = await("FRST", "SCND", 1);
    // The size is asserted before the record is indexed, and it also shows that the message at
    // level 4 had not been sent on.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, 3);
    ASSERT_EQ(got[0].args.size(), 1u);
    EXPECT_EQ(got[0].args[0].bytes, "warned");
    // The registration may reach the daemon's output later than the message does, so it is waited
    // for before the description is looked up.
    EXPECT_TRUE(daemon.waitForText("ApplicationID 'FRST' registered")) << daemon.received();
    EXPECT_NE(daemon.received().find("Description=first logger"), std::string::npos);
}

TEST_F(AdaptiveLog, TheManifestNamesTheApplicationAndItsDefaultLevel) {
    // The manifest carries a description of its own to show that it does not matter: the one given
    // to CreateLogger is what the daemon reports.
    writeFile(cwd / "ExecutionManifest.json",
              manifest(R"("ApplicationID": "MAPP", "LogDescription": "not used", "DefaultLogLevel": "Info",
                          "LogMode": "Network")"));
    const auto r = run({"logger", "CTX1", "from the call", "default", "enabled", "CTX1", "log", "CTX1", "4", "info"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("enabled CTX1 01111000\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[info]"), std::string::npos) << "no local printing without Console: " << r.out;
    EXPECT_EQ(await("MAPP", "CTX1", 1).size(), 1u) << daemon.received();
    EXPECT_TRUE(daemon.waitForText("ApplicationID 'MAPP' registered")) << daemon.received();
    EXPECT_NE(daemon.received().find("Description=from the call"), std::string::npos);
}

// The logger is made with level 2. The later calls for the same id ask for Verbose and Off, yet
// levels 1 and 2 stay the enabled ones, giving "01100000".
TEST_F(AdaptiveLog, TheSameContextIdGivesTheSameLoggerWithItsFirstLevel) {
    const auto r = run({"logger", "SAME", "first", "2", "same", "SAME", "enabled", "SAME"});
    EXPECT_NE(r.out.find("same SAME 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("enabled SAME 01100000\n"), std::string::npos) << r.out;
}

TEST_F(AdaptiveLog, ManifestSettingsOutsideTheKnownTextsFallBack) {
    // Values are matched by exact spelling. An unknown level, and Off as well, ends up as Warn,
    // while an unknown or absent mode means no local printing. A file that is not JSON is treated
    // like a missing one, with its error text and local printing on.
    struct Case {
        const char* what;
        std::string content;
        std::string err;
        std::string enabled;
        bool localPrint;
    } cases[] = {
        {"not JSON", "{ not json", kNoManifest, "01110000", true},
        {"level Off", manifest(R"("ApplicationID": "LVL", "DefaultLogLevel": "Off", "LogMode": "Console")"), "",
         "01110000", true},
        {"level in lower case", manifest(R"("ApplicationID": "LVL", "DefaultLogLevel": "verbose")"), "", "01110000",
         false},
        {"level Verbose", manifest(R"("ApplicationID": "LVL", "DefaultLogLevel": "Verbose")"), "", "01111110", false},
        {"level Fatal, alternative keys",
         manifest(R"("LogTraceProcessId": "LVL", "LogTraceDefaultLogLevel": "Fatal", "LogTraceLogMode": "Console")"),
         "", "01000000", true},
        {"mode in lower case", manifest(R"("ApplicationID": "LVL", "LogMode": "console")"), "", "01110000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one working folder, so each overwrites the manifest of the case before
        // it.
        writeFile(cwd / "ExecutionManifest.json", c.content);
        // The message is sent at level 1, which is enabled under every row's level, even Fatal.
        // Whether it shows up in the output then depends on the log mode alone.
        const auto r = run({"logger", "CTX1", "d", "default", "enabled", "CTX1", "log", "CTX1", "1", "printed"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(r.out.find("enabled CTX1 " + c.enabled + "\n"), std::string::npos) << r.out;
        // The search starts at the context id because the application id differs: LVL where the
        // manifest was read, CTX1 where it was not.
        EXPECT_EQ(r.out.find("CTX1 log fatal V 1 [printed]") != std::string::npos, c.localPrint) << r.out;
    }
}

// A readable manifest without log keys differs from a missing one: the level is Warn in both
// cases, but here there is no error text and no local printing.
TEST_F(AdaptiveLog, AManifestWithoutTheLogKeysKeepsTheDefaults) {
    writeFile(cwd / "ExecutionManifest.json", manifest(R"("Other": "x")"));
    const auto r = run({"logger", "NOID", "d", "default", "enabled", "NOID", "log", "NOID", "3", "no local print"});
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so the message at level 3, though enabled, must not appear in
    // it.
    EXPECT_EQ(r.out, "enabled NOID 01110000\n");
}

// One process uses both paths. The logger with the empty id is refused and prints on the console
// under its threshold of 4, while GOOD registers and its message reaches the daemon.
TEST_F(AdaptiveLog, ARefusedContextLogsOnTheConsole) {
    writeFile(cwd / "ExecutionManifest.json", manifest(R"("ApplicationID": "REFU", "LogMode": "Network")"));
    const auto r =
        run({"logger", "",       "empty id", "4",    "enabled", "",  "log", "",     "4", "on the console", "log", "",
             "5",      "hidden", "logger",   "GOOD", "d",       "4", "log", "GOOD", "4", "to the daemon"});
    EXPECT_THAT(r.out, ::testing::StartsWith("logging: unable to register context [] to DLT back-end. Error-code: -"));
    // The two spaces are right: the empty context id stands between them.
    EXPECT_NE(r.out.find("enabled  01111000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("DLT is not ready so printing it on console\n"), std::string::npos);
    // The colon is the end of the time text that starts the stream, and the newline shows that
    // nothing follows the message.
    EXPECT_NE(r.out.find(":on the console\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hidden"), std::string::npos);
    EXPECT_EQ(await("REFU", "GOOD", 1).size(), 1u) << daemon.received();
}

// The table lists the arguments in the order in which the probe's "types" command writes them.
// Adding or moving one there means the same change here, and a new count in the file mode test.
TEST_F(AdaptiveLog, EveryArgumentArrivesWithItsDltType) {
    writeFile(cwd / "ExecutionManifest.json", manifest(R"("ApplicationID": "TYPS", "LogMode": "Network")"));
    run({"logger", "TYPE", "types", "6", "types", "TYPE"});
    const auto got = await("TYPS", "TYPE", 1);
    ASSERT_EQ(got.size(), 1u) << daemon.received();
    const DltRecord& m = got[0];
    EXPECT_EQ(m.level, 4);
    struct Expected {
        const char* what;
        char kind;  // b bool, u unsigned, s signed, f float, t string, r raw
        // Width of the number in bits; the rows for text and raw data have 0.
        unsigned bits;
        // The hex rows expect 2 and the binary rows of 8 and 16 bits expect 3. The 32- and 64-bit
        // binary values go out as plain numbers and expect 0.
        unsigned coding;
        std::string value;
    } expected[] = {
        {"bool", 'b', 8, 0, "1"},
        {"uint8", 'u', 8, 0, "200"},
        {"uint16", 'u', 16, 0, "65535"},
        {"uint32", 'u', 32, 0, "4000000000"},
        {"uint64", 'u', 64, 0, "18000000000000000000"},
        {"int8", 's', 8, 0, "-100"},
        {"int16", 's', 16, 0, "-30000"},
        {"int32", 's', 32, 0, "-2000000000"},
        {"int64", 's', 64, 0, "-9000000000000000000"},
        {"float", 'f', 32, 0, "1.5"},
        {"double", 'f', 64, 0, "2.25"},
        {"const char*", 't', 0, 0, "text"},
        {"view", 't', 0, 0, "view"},
        {"LogHex8", 'u', 8, 2, "171"},
        {"LogHex16", 'u', 16, 2, "43981"},
        {"LogHex32", 'u', 32, 2, "3735928559"},
        {"LogHex64", 'u', 64, 2, "81985529216486895"},
        {"LogBin8", 'u', 8, 3, "5"},
        {"LogBin16", 'u', 16, 3, "256"},
        {"LogBin32 (no DLT format)", 'u', 32, 0, "7"},
        {"LogBin64 (no DLT format)", 'u', 64, 0, "9"},
        {"LogRawBuffer", 'r', 0, 0, std::string("r\0w", 3)},
        {"HexFormat(int16 -1)", 'u', 16, 2, "65535"},
        {"BinFormat(int8 -128)", 'u', 8, 3, "128"},
        {"LogLevel", 't', 0, 0, "Debug"},
    };
    // Both lists are walked with one index, so their sizes must agree before the loop starts.
    ASSERT_EQ(m.args.size(), std::size(expected)) << m.text();
    for (std::size_t i = 0; i < m.args.size(); ++i) {
        const DltArgument& a = m.args[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.what);
        // Each kind is brought to text so that one comparison serves all. Signed values formatted
        // as hex or binary arrive unsigned in their own width: int16 -1 as 65535, int8 -128 as
        // 128.
        std::string value;
        switch (e.kind) {
        case 'b':
            EXPECT_TRUE(a.isBool());
            value = a.boolValue ? "1" : "0";
            break;
        case 'u':
            EXPECT_TRUE(a.isUnsigned());
            value = std::to_string(a.unsignedValue);
            break;
        case 's':
            EXPECT_TRUE(a.isSigned());
            value = std::to_string(a.signedValue);
            break;
        case 'f': {
            EXPECT_TRUE(a.isFloat());
            // A stream writes 1.5 as "1.5", where std::to_string would give "1.500000". Both test
            // values are exact in binary, so no rounding shows.
            std::ostringstream text;
            text << a.floatValue;
            value = text.str();
            break;
        }
        case 't':
            EXPECT_TRUE(a.isString());
            value = a.bytes;
            break;
        case 'r':
            EXPECT_TRUE(a.isRaw());
            value = a.bytes;
            break;
        }
        EXPECT_EQ(value, e.value);
        EXPECT_EQ(a.bits(), e.bits);
        EXPECT_EQ(a.coding(), e.coding);
    }
}

// The probe writes x, flushes, writes y, flushes and lets the stream end. The end sends a third
// message, without arguments, because a Flush leaves the stream open for more.
TEST_F(AdaptiveLog, FlushSendsOneMessagePerFlushAndOneAtTheEnd) {
    writeFile(cwd / "ExecutionManifest.json", manifest(R"("ApplicationID": "FLSA", "LogMode": "Network")"));
    run({"logger", "FLSH", "flush", "4", "flush", "FLSH"});
    const auto got = await("FLSA", "FLSH", 3);
    ASSERT_EQ(got.size(), 3u) << daemon.received();
    ASSERT_EQ(got[0].args.size(), 1u);
    EXPECT_EQ(got[0].args[0].bytes, "x");
    ASSERT_EQ(got[1].args.size(), 1u);
    EXPECT_EQ(got[1].args[0].bytes, "y");
    EXPECT_TRUE(got[2].args.empty()) << got[2].text();
}

// The null view, the null text and the 60000 raw bytes leave no argument behind, yet "before" and
// "after" still arrive together in one message.
TEST_F(AdaptiveLog, WhatDltCannotTakeIsMissingAndTheMessageStillGoes) {
    writeFile(cwd / "ExecutionManifest.json", manifest(R"("ApplicationID": "REJA", "LogMode": "Network")"));
    run({"logger", "REJ1", "rejected", "4", "rejected", "REJ1", "moved", "REJ1", "log", "REJ1", "5", "disabled", "log",
         "REJ1", "4", "last"});
    const auto got = await("REJA", "REJ1", 3);
    std::vector<std::string> texts;
    for (const auto& m : got) {
        std::string text;
        // The brackets keep the arguments apart: "[mo][ved]" shows two arguments in one message,
        // which plain joining would hide.
        for (const auto& a : m.args) text += "[" + a.bytes + "]";
        texts.push_back(text);
    }
    // "lost", written to the moved-from stream, and "disabled", at level 5 under a threshold of 4,
    // must not appear. "[last]" is sent after both, so a message from either would stand before
    // it.
    EXPECT_EQ(texts, (std::vector<std::string>{"[before][after]", "[mo][ved]", "[last]"})) << daemon.received();
}

TEST_F(AdaptiveLog, IsEnabledFollowsTheLevelTheDaemonSets) {
    writeFile(cwd / "ExecutionManifest.json", manifest(R"("ApplicationID": "CTRL", "LogMode": "Network")"));
    const std::string go = cwd / "go";
    // The probe goes through three phases, separated by the two files it waits for. In each it
    // prints the enabled levels and logs one message. "before" has level 5 under a threshold of 4
    // and is not sent; "raised" has the same level but follows the change.
    std::vector<std::string> argv{
        probe(),  "logger", "LVL1", "level", "4", "enabled", "LVL1", "log", "LVL1", "5", "before", "waitfile",
        go,       "until",  "LVL1", "6",     "1", "enabled", "LVL1", "log", "LVL1", "5", "raised", "waitfile",
        go + "2", "until",  "LVL1", "3",     "0", "enabled", "LVL1", "log", "LVL1", "2", "lowered"};
    vy::testing::ProcessOptions options;
    options.workingDir = cwd.path();
    options.env = daemon.appEnv();
    // The probe runs in the background because the daemon's level has to change while it is still
    // alive.
    vy::testing::BackgroundProcess app(argv, options);
    // The first "enabled" line shows that the logger exists and gives the count from which the
    // later phases go on.
    ASSERT_TRUE(vy::testing::waitFor([&] { return app.outSoFar().find("enabled LVL1 ") != std::string::npos; }));
    // The daemon changes only the levels of contexts it has registered, and
    // says nothing when it has: ask again until the probe sees the change.
    const auto setLevelUntil = [&](int level, int seen) {
        // The 30 waits of 300 ms add up to 9 s at most, while the probe polls for about 20 s
        // before it gives up with an exit code of its own.
        for (int attempt = 0; attempt < 30; ++attempt) {
            if (!daemon.setContextLevel("CTRL", "LVL1", level)) continue;
            // The probe prints its next "enabled" line only after it has seen the new level, and
            // then stops at the next file or ends. The count therefore rests at seen and can be
            // compared for equality.
            if (vy::testing::waitFor([&] { return count(app.outSoFar(), "enabled LVL1 ") == seen; },
                                     std::chrono::milliseconds(300)))
                return true;
        }
        return false;
    };
    // Only the existence of the file counts, so it is left empty.
    writeFile(go, "");
    ASSERT_TRUE(setLevelUntil(6, 2)) << app.outSoFar() << app.errSoFar();
    writeFile(go + "2", "");
    // Level 2 switches level 3 off, which is what the probe waits for, and still lets "lowered",
    // sent at level 2, through.
    ASSERT_TRUE(setLevelUntil(2, 3)) << app.outSoFar() << app.errSoFar();
    const auto r = app.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "enabled LVL1 01111000\nenabled LVL1 01111110\nenabled LVL1 01100000\n");
    const auto got = await("CTRL", "LVL1", 2);
    std::vector<std::string> texts;
    for (const auto& m : got) texts.push_back(m.args.empty() ? "" : m.args[0].bytes);
    EXPECT_EQ(texts, (std::vector<std::string>{"raised", "lowered"}));
}

// A relative path is taken from the working folder. With an empty path the file is named after the
// application id, in full: TARGETAPP keeps its nine letters although DLT's own ids hold four.
TEST_F(AdaptiveLog, FileModeWritesADltFile) {
    struct Case {
        const char* what;
        std::string members;
        std::string file;
    } cases[] = {
        {"given path", R"("ApplicationID": "FILE", "LogMode": "File", "LogFilePath": "out.dlt")", "out.dlt"},
        {"empty path", R"("ApplicationID": "TARGETAPP", "LogMode": "File", "LogFilePath": "")", "TARGETAPP.dlt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(cwd / "ExecutionManifest.json", manifest(c.members));
        // The probe has exited when run returns, so the file is no longer being written when it is
        // read. It holds two messages, the text and the one with all argument types.
        run({"logger", "FCTX", "file", "4", "log", "FCTX", "4", "into the file", "types", "FCTX"});
        const std::string file = cwd / c.file;
        EXPECT_NE(DltDaemon::convertFile(file).find("FCTX log info V 1 [into the file]"), std::string::npos)
            << DltDaemon::convertFile(file);
        const auto records = vy::testing::readDltFile(file);
        ASSERT_EQ(records.size(), 2u);
        // The "types" command writes 25 arguments, the same number as the table of types above has
        // rows.
        EXPECT_EQ(records[1].args.size(), 25u) << records[1].text();
    }
}

// In both cases the log file cannot be created: a folder already has its name, or the folder it
// belongs in is mounted read-only. The second case needs the right to create mounts.
TEST_F(AdaptiveLog, AnUnopenableLogFileFallsBackToLocalPrinting) {
    ::mkdir((cwd / "folder.dlt").c_str(), 0755);
    ::mkdir((cwd / "readonly").c_str(), 0755);
    struct Case {
        const char* what;
        std::string path;
        std::vector<std::string> wrap;  // runs the probe inside
    } cases[] = {
        {"a folder in its place", "folder.dlt", {}},
        // A private mount namespace keeps the read-only bind mount to this run.
        {"a read-only bind mount",
         "readonly/app.dlt",
         {"unshare", "-m", "sh", "-c", "mount --bind -o ro readonly readonly && exec \"$@\"", "sh"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The raw string ends inside the open quote of LogFilePath; the path and the closing quote
        // are added to it, giving for example "LogFilePath": "folder.dlt".
        writeFile(cwd / "ExecutionManifest.json",
                  manifest(R"("ApplicationID": "BADF", "LogMode": "File", "LogFilePath": ")" + c.path + "\""));
        // The wrapper comes first and the probe's command line follows it. The shell takes the
        // last "sh" as its own name and the rest as "$@", and exec puts the probe in its place, so
        // the exit code is the probe's.
        std::vector<std::string> argv = c.wrap;
        // "quickexit" stands before the message so that the probe waits only 0.1 s at exit for
        // whatever DLT could not send.
        for (const std::string& arg : {probe(), std::string("logger"), std::string("BCTX"), std::string("file"),
                                       std::string("4"), std::string("quickexit"), std::string("log"),
                                       std::string("BCTX"), std::string("4"), std::string("printed instead")})
            argv.push_back(arg);
        vy::testing::ProcessOptions options;
        options.workingDir = cwd.path();
        options.env = daemon.appEnv();
        // The fixture's run always puts the probe first, which leaves no room for the wrapper, so
        // the process is started directly here.
        const auto r = vy::testing::runProcess(argv, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "Problem while trying to log to a file. So enabling console logging");
        EXPECT_NE(r.out.find("BADF BCTX log info V 1 [printed instead]"), std::string::npos) << r.out;
    }
    // The folder was mounted onto itself, so a file created through the mount would be visible
    // here as well, outside the private namespace.
    EXPECT_FALSE(vy::testing::fileExists(cwd / "readonly/app.dlt"));
}

}  // namespace
