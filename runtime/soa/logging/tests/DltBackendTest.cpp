// The DLT back end without a daemon: ids, levels, the file and console
// routes, and a prompt exit.

#include "DltBackend.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ProbeRun.h"
#include "vy/testing/DltDaemon.h"

namespace vy::soa::log {
namespace {

using test::ProcessManifest;
using test::RunProbe;
using vy::testing::TempDir;
using vy::testing::writeFile;

TEST(DltIds, AreFilledWithXOrCutToFourBytes) {
    // Covers empty, short, exact and long input. The fill goes on the right, so "P" becomes
    // "PXXX", and a long name keeps its first four bytes, so "NAVIGATION" becomes "NAVI".
    const std::pair<const char*, const char*> cases[] = {
        {"", "XXXX"}, {"P", "PXXX"}, {"AB", "ABXX"}, {"#PER", "#PER"}, {"ABCDEFG", "ABCD"}, {"NAVIGATION", "NAVI"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ToDltId(in), out) << in;
}

TEST(DltLevels, MapOneToOneExceptOffAndUnknownToWarn) {
    // Levels 1 to 6 run from Fatal to Verbose and carry the same numbers in DLT, so the value
    // itself is the expected result.
    for (int l = 1; l <= 6; ++l) EXPECT_EQ(ToDltLevel(static_cast<LogLevel>(l)), l);
    EXPECT_EQ(ToDltLevel(LogLevel::Off), DLT_LOG_WARN);
    // 7 is the first value past Verbose and 200 lies far outside. Neither may reach DLT as a raw
    // number.
    EXPECT_EQ(ToDltLevel(static_cast<LogLevel>(7)), DLT_LOG_WARN);
    EXPECT_EQ(ToDltLevel(static_cast<LogLevel>(200)), DLT_LOG_WARN);
}

// Each test writes a manifest into cwd, runs the probe with env and judges the route by stderr,
// stdout or the files left behind.
class DltBackendRoutes : public ::testing::Test {
protected:
    TempDir cwd{"cwd"};
    TempDir pipes{"pipes"};  // no daemon listens here
    // Points libdlt at a private folder, so a daemon running on the host is not reached and
    // leftover FIFOs can be checked. It must stay below pipes, whose path its initializer reads.
    std::map<std::string, std::optional<std::string>> env{{"DLT_PIPE_DIR", pipes.path()}};
};

TEST_F(DltBackendRoutes, LogModeChoosesTheRoute) {
    struct Case {
        const char* mode;
        const char* line;
    };
    // A missing key means Console. The match is exact: "console" in lower case goes to Network,
    // just as the unknown "Udp" does.
    const Case cases[] = {
        {nullptr, "Using DLT logging backend, LogMode: Console\n"},
        {"Console", "Using DLT logging backend, LogMode: Console\n"},
        {"Network", "Using DLT logging backend, LogMode: Network (DLT daemon)\n"},
        {"Udp", "Using DLT logging backend, LogMode: Network (DLT daemon)\n"},
        {"console", "Using DLT logging backend, LogMode: Network (DLT daemon)\n"},
    };
    for (const auto& c : cases) {
        // A null mode leaves the key out of the manifest altogether, which is a different case
        // from an empty string.
        writeFile(cwd / "ExecutionManifest.json",
                  ProcessManifest(c.mode ? std::string("\"LogMode\": \"") + c.mode + "\"" : std::string()));
        const auto run = RunProbe(cwd.path(), {"logger", "CTX", "", "Info"}, env);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_NE(run.result.err.find(c.line), std::string::npos) << (c.mode ? c.mode : "none") << run.result.err;
    }
}

TEST_F(DltBackendRoutes, FileModeWritesADltFileThatConvertsBack) {
    // The folder has to exist beforehand. A file whose folder is missing sends the output to the
    // console, as a later test shows.
    std::filesystem::create_directory(cwd / "out");
    writeFile(cwd / "ExecutionManifest.json",
              ProcessManifest(R"("ApplicationID": "FILEAPP", "LogMode": "File", "LogFilePath": "out/app.txt")"));
    // The logger's level is Info, so the Warn line belongs in the file and the Debug line does
    // not.
    const auto run = RunProbe(cwd.path(),
                              {"logger", "FCTX", "file context", "Info", "log", "FCTX", "Warn", "written to a file",
                               "log", "FCTX", "Debug", "below the level"},
                              env);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The reported path already has the new extension: "out/app.txt" from the manifest becomes
    // "out/app.dlt".
    EXPECT_NE(run.result.err.find("Using DLT logging backend, LogMode: File, LogFilePath: out/app.dlt\n"),
              std::string::npos)
        << run.result.err;
    ASSERT_TRUE(vy::testing::fileExists(cwd / "out/app.dlt"));
    // The file holds DLT's binary format, so it is converted to text before searching. The
    // application id appears in it cut from "FILEAPP" to "FILE".
    const std::string text = vy::testing::DltDaemon::convertFile(cwd / "out/app.dlt");
    EXPECT_NE(text.find("FILE FCTX log warn V 1 [written to a file]"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the level"), std::string::npos) << text;
}

TEST_F(DltBackendRoutes, FileModeWithoutPathUsesTheApplicationId) {
    writeFile(cwd / "ExecutionManifest.json", ProcessManifest(R"("ApplicationID": "NAV", "LogMode": "File")"));
    const auto run = RunProbe(cwd.path(), {"logger", "C", "", "Info", "log", "C", "Info", "navigating"}, env);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // Without LogFilePath the file is named after the filled id, not the one in the manifest:
    // "NAV" gives "NAVX.dlt" in the working folder.
    ASSERT_TRUE(vy::testing::fileExists(cwd / "NAVX.dlt")) << run.result.err;
    const std::string text = vy::testing::DltDaemon::convertFile(cwd / "NAVX.dlt");
    EXPECT_NE(text.find("NAVX CXXX log info V 1 [navigating]"), std::string::npos) << text;
}

TEST_F(DltBackendRoutes, FileModeReplacesOnlyTheExtensionOfTheFileName) {
    struct Case {
        std::string path;     // "LogFilePath"
        std::string written;  // relative to the working folder unless absolute
    };
    // A plain search for the last dot would turn "logs.d/app" into "logs.dlt", so the dot of a
    // folder must not count. Only the last suffix of "app.trace.txt" is replaced, and the leading
    // dot of ".hidden" starts a name, not an extension.
    const Case cases[] = {
        {"plain", "plain.dlt"},
        {"logs.d/app", "logs.d/app.dlt"},
        {"logs.d/app.trace.txt", "logs.d/app.trace.dlt"},
        {"logs.d/.hidden", "logs.d/.hidden.dlt"},
        {cwd / "abs/app.log", cwd / "abs/app.dlt"},
    };
    std::filesystem::create_directory(cwd / "logs.d");
    std::filesystem::create_directory(cwd / "abs");
    for (const auto& c : cases) {
        writeFile(cwd / "ExecutionManifest.json",
                  ProcessManifest(R"("LogMode": "File", "LogFilePath": ")" + c.path + "\""));
        // The message contains the configured path, so each file can be matched to the run that
        // should have written it.
        const auto run = RunProbe(cwd.path(), {"logger", "C", "", "Info", "log", "C", "Info", "into " + c.path}, env);
        ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_NE(run.result.err.find("LogMode: File, LogFilePath: " + c.written + "\n"), std::string::npos)
            << c.path << ": " << run.result.err;
        // Absolute paths are used as they are, the others are resolved against the probe's working
        // folder.
        const std::string file = c.written[0] == '/' ? c.written : cwd / c.written;
        ASSERT_TRUE(vy::testing::fileExists(file)) << c.path;
        EXPECT_NE(vy::testing::DltDaemon::convertFile(file).find("[into " + c.path + "]"), std::string::npos) << c.path;
    }
}

TEST_F(DltBackendRoutes, FileThatCannotBeCreatedFallsBackToConsole) {
    // Nothing creates "missing/folder", so the log file cannot be opened.
    writeFile(cwd / "ExecutionManifest.json",
              ProcessManifest(R"("LogMode": "File", "LogFilePath": "missing/folder/app.log")"));
    const auto run = RunProbe(cwd.path(), {"logger", "C", "", "Info", "log", "C", "Info", "to the console"}, env);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The two messages must follow each other directly: the failure is reported first and then the
    // route that is really in use.
    EXPECT_NE(run.result.err.find("Failed to initialize DLT file logging, switching to console.\n"
                                  "Using DLT logging backend, LogMode: Console\n"),
              std::string::npos)
        << run.result.err;
    // The fallback also has to carry the output, so the line logged after it appears on stdout.
    EXPECT_NE(run.result.out.find("to the console"), std::string::npos) << run.result.out;
}

TEST_F(DltBackendRoutes, ConsoleModePrintsTheLines) {
    writeFile(cwd / "ExecutionManifest.json", ProcessManifest(R"("ApplicationID": "CONS", "LogMode": "Console")"));
    const auto run = RunProbe(
        cwd.path(),
        {"logger", "CCTX", "", "Info", "log", "CCTX", "Error", "printed here", "log", "CCTX", "Debug", "filtered out"},
        env);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    // The console shows the same text form as the daemon's output, with ids, level and the message
    // in brackets.
    EXPECT_NE(run.result.out.find("CONS CCTX log error V 1 [printed here]"), std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.find("filtered out"), std::string::npos) << run.result.out;
}

TEST_F(DltBackendRoutes, ExitsPromptlyWithoutADaemonAndLeavesNothingBehind) {
    writeFile(cwd / "ExecutionManifest.json", ProcessManifest(R"("ApplicationID": "GONE", "LogMode": "Network")"));
    std::vector<std::string> args{"logger", "CTX", "", "Verbose", "logger", "CTX2", "", "Info"};
    // Alternates between the two contexts, starting with CTX2 at 0, so both have undelivered lines
    // when the program ends.
    for (int i = 0; i < 50; ++i) {
        args.insert(args.end(), {"log", i % 2 ? "CTX" : "CTX2", "Info", "line " + std::to_string(i)});
    }
    const auto run = RunProbe(cwd.path(), args, env);
    // Stops here after a timeout, because the exit code and the output of a killed process would
    // say nothing useful.
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    // Bounds the whole run: lines that no daemon picks up must not hold back the exit.
    EXPECT_LT(run.elapsed, std::chrono::seconds(3));
    // The library was not set up again on the way out.
    EXPECT_EQ(run.result.out.find("dlt_user_initialised false"), std::string::npos) << run.result.out;
    // is_empty throws if the folder does not exist, so this also requires that "dltpipes" was
    // created. What must be gone is the FIFO inside it.
    EXPECT_TRUE(std::filesystem::is_empty(pipes / "dltpipes"));
}

TEST_F(DltBackendRoutes, AThreadLoggingWhileMainReturnsNeitherCrashesNorSetsTheLibraryUpAgain) {
    // Loggers destroyed at static destruction under a logging thread crashed
    // it now and then; a line after the exit handler set libdlt up again and
    // left a new FIFO behind.
    writeFile(cwd / "ExecutionManifest.json", ProcessManifest(R"("ApplicationID": "LATE", "LogMode": "Network")"));
    // The outcome depends on timing, so a single run proves little. The rounds share one pipe
    // folder, and a FIFO left by one of them shows up in its own check.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const auto run = RunProbe(cwd.path(), {"exit-while-logging", "CTX"}, env);
        ASSERT_FALSE(run.result.timedOut);
        // Separates a crash from a bad exit code: a process ended by a signal has not exited, and
        // the signal number is printed.
        ASSERT_TRUE(run.result.exited) << "signal " << run.result.termSignal << "\n" << run.result.err;
        EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
        EXPECT_TRUE(std::filesystem::is_empty(pipes / "dltpipes"));
    }
}

}  // namespace
}  // namespace vy::soa::log
