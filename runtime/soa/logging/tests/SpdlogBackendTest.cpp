// The spdlog back end as applications meet it: each case runs the spdlog
// probe as a child process in a working folder of its own (the back end is
// chosen once per process), against real files, a TCP listener on loopback
// and a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "ProbeRun.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TcpListener.h"

namespace vy::soa::log {
namespace {

using test::ProbeRun;
using test::ProcessManifest;
using vy::testing::TempDir;
using vy::testing::writeFile;

// RunProbe would start svc_logging_probe by default, so each run here has to name this program
// instead.
std::string SpdlogProbePath() { return vy::testing::selfDir() + "/svc_spdlog_probe"; }

// Gives the process object with the spdlog back end chosen. Members are joined by a comma when
// there are some, so a caller passes them without a leading or trailing one: "LogMode": "File"
// yields {"Process": {"LogBackend": "spdlog", "LogMode": "File"}}.
std::string Manifest(const std::string& members) {
    return ProcessManifest(R"("LogBackend": "spdlog")" + (members.empty() ? "" : ", " + members));
}

// Blocks until the probe ends or RunProbe's limit of 20 seconds passes, so files and output can be
// read as soon as it returns. Tests that must act while the probe is running use StartProbe
// instead.
ProbeRun RunSpdlog(const TempDir& cwd, const std::vector<std::string>& args,
                   std::map<std::string, std::optional<std::string>> env = {}) {
    return test::RunProbe(cwd.path(), args, std::move(env), SpdlogProbePath());
}

// The lines of a text, less the minimal manifest reader's own line about
// where it found the manifest.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty last line, while blank lines in between are
    // kept: "a\n\nb\n" gives three entries. An unfinished last line counts as well.
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match at the start alone, so a log line that
        // merely contains these words further on is kept.
        if (line.rfind("Manifest retrieved from ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

// "[2025-01-31 08:15:02.417] rest" -> "rest"; lines without a well-formed
// time stamp are kept whole, so a comparison shows them.
std::string WithoutTime(const std::string& line) {
    // Built once and reused, as compiling a regex is slow and the tests strip thousands of lines.
    // The milliseconds must have three digits and a space must follow the bracket.
    static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    std::smatch m;
    // The pattern is anchored, so the match begins at position 0 and its length is where the rest
    // begins: 26 characters for a stamp such as "[2025-01-31 08:15:02.417] ".
    return std::regex_search(line, m, stamp) ? line.substr(m.length(0)) : line;
}

std::vector<std::string> WithoutTimes(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(WithoutTime(l));
    return out;
}

// Does not stop the test on failure, so the checks after it still report. The exit code printed
// tells the probe's own failures apart: 64 for bad arguments, 65 for no back end, 66 for a refused
// context, 67 for an await that ran out of time.
void ExpectSuccess(const ProbeRun& run) {
    EXPECT_TRUE(run.result.exited && run.result.exitCode == 0)
        << "exit " << run.result.exitCode << " signal " << run.result.termSignal << "\n"
        << run.result.err;
}

TEST(SpdlogBackend, ConsoleIsTheModeOfEveryOtherWord) {
    // The first case leaves LogMode out altogether. The lower-case "network" shows that the mode
    // is compared with its case, since "Network" selects the TCP sink in the tests further down.
    for (const char* mode : {"", R"("LogMode": "Console")", R"("LogMode": "network")", R"("LogMode": "Syslog")"}) {
        SCOPED_TRACE(mode);
        TempDir cwd("spdlog");
        // The comma goes in with the mode, because a trailing one would make the JSON invalid when
        // the mode is empty.
        writeFile(cwd / "ExecutionManifest.json",
                  Manifest(std::string(R"("ApplicationID": "PUMP")") + (*mode ? std::string(", ") + mode : "")));
        const auto run = RunSpdlog(cwd, {"log", "#PER", "3", "disk full"});
        ExpectSuccess(run);
        EXPECT_NE(run.result.err.find("Using Spdlog logging backend, LogMode: Console\n"), std::string::npos)
            << run.result.err;
        EXPECT_EQ(WithoutTimes(Lines(run.result.out)), std::vector<std::string>{"[PUMP] [#PER] [Warn] disk full"});
        EXPECT_EQ(Lines(run.result.out).size(), 1u);
    }
}

// All cases go through one probe process and one file, and the whole file is compared in order, so
// a lost, doubled or swapped line fails as surely as a wrong one. The case with {} and %s shows
// that text is passed on as data, not read as a format. Numbers above Verbose (6) come out as
// Warn, and 0 as Off when it goes straight to a context manager. An empty text still leaves the
// space after the level.
TEST(SpdlogBackend, EveryLineReadsTimeAppContextLevelAndTheTextUnchanged) {
    TempDir cwd("spdlog");
    writeFile(cwd / "ExecutionManifest.json", Manifest(R"("ApplicationID": "PUMP", "LogMode": "File")"));
    const struct {
        const char* how;
        const char* context;
        const char* level;
        const char* text;
        const char* line;
    } cases[] = {
        {"log", "#PER", "3", "[persist:120] disk full", "[PUMP] [#PER] [Warn] [persist:120] disk full"},
        {"log", "A", "1", "fatal", "[PUMP] [A] [Fatal] fatal"},
        {"log", "B", "2", "error", "[PUMP] [B] [Error] error"},
        {"log", "A", "4", "info", "[PUMP] [A] [Info] info"},
        {"log", "A", "5", "debug", "[PUMP] [A] [Debug] debug"},
        {"log", "A", "6", "verbose", "[PUMP] [A] [Verbose] verbose"},
        {"log", "A", "3", "{} {0} {:d} %s %v", "[PUMP] [A] [Warn] {} {0} {:d} %s %v"},
        {"direct", "LongContextName", "4", "", "[PUMP] [LongContextName] [Info] "},
        {"direct", "D", "9", "above Verbose", "[PUMP] [D] [Warn] above Verbose"},
        {"direct", "D", "255", "far above", "[PUMP] [D] [Warn] far above"},
        {"direct", "D", "0", "off", "[PUMP] [D] [Off] off"},
    };
    std::vector<std::string> args;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Four arguments for each case: the probe reads the command, steps over its three operands
        // and takes the next one as a command again.
        args.insert(args.end(), {c.how, c.context, c.level, c.text});
        expected.push_back(c.line);
    }
    const auto run = RunSpdlog(cwd, args);
    ExpectSuccess(run);
    // No LogFilePath is given here, so the file takes its name from the application id.
    EXPECT_NE(run.result.err.find("Using Spdlog logging backend, LogMode: File, LogFilePath: PUMP.log\n"),
              std::string::npos)
        << run.result.err;
    EXPECT_EQ(WithoutTimes(Lines(vy::testing::readFile(cwd / "PUMP.log"))), expected);
}

// The file name has a substitute for a missing application id, spdlog, but the line does not: its
// first bracket stays as "[]".
TEST(SpdlogBackend, AnEmptyApplicationIdLeavesItsBracketEmpty) {
    TempDir cwd("spdlog");
    writeFile(cwd / "ExecutionManifest.json", Manifest(R"("LogMode": "File")"));
    const auto run = RunSpdlog(cwd, {"log", "CTX", "4", "hello"});
    ExpectSuccess(run);
    EXPECT_EQ(WithoutTimes(Lines(vy::testing::readFile(cwd / "spdlog.log"))),
              std::vector<std::string>{"[] [CTX] [Info] hello"});
}

TEST(SpdlogBackend, FileNamesFollowPathThenApplicationIdThenSpdlog) {
    const struct {
        const char* members;
        // The parent folder has to exist beforehand, because the back end does not create it; a
        // missing one leads to the console fallback tested below.
        const char* folder;  // made before the run
        const char* file;
    } cases[] = {
        {R"("LogFilePath": "", "ApplicationID": "")", "", "spdlog.log"},
        {R"("ApplicationID": "PUMP")", "", "PUMP.log"},
        {R"("LogFilePath": "logs/app.txt", "ApplicationID": "PUMP")", "logs", "logs/app.log"},
        {R"("LogFilePath": "out/app")", "out", "out/app.log"},
        {R"("LogFilePath": "plain.log")", "", "plain.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.members);
        TempDir cwd("spdlog");
        if (*c.folder) std::filesystem::create_directory(cwd / c.folder);
        writeFile(cwd / "ExecutionManifest.json", Manifest(std::string(R"("LogMode": "File", )") + c.members));
        const auto run = RunSpdlog(cwd, {"log", "CTX", "4", "line"});
        ExpectSuccess(run);
        // The reported path is the final one, after the extension is settled: "logs/app.txt"
        // becomes "logs/app.log", "out/app" gains ".log" and "plain.log" stays as it is.
        EXPECT_NE(run.result.err.find(std::string("LogMode: File, LogFilePath: ") + c.file + "\n"), std::string::npos)
            << run.result.err;
        ASSERT_TRUE(vy::testing::fileExists(cwd / c.file));
        const std::string last = WithoutTimes(Lines(vy::testing::readFile(cwd / c.file))).back();
        // The search starts at the closing bracket of the application id, so the same text fits
        // both "[PUMP]" and "[]".
        EXPECT_NE(last.find("] [CTX] [Info] line"), std::string::npos) << last;
    }
}

TEST(SpdlogBackend, AnExistingFileIsAppendedTo) {
    TempDir cwd("spdlog");
    writeFile(cwd / "ExecutionManifest.json", Manifest(R"("LogMode": "File")"));
    // This line has no time stamp, so WithoutTime hands it back whole and it can be compared along
    // with the logged ones.
    writeFile(cwd / "spdlog.log", "earlier line\n");
    ExpectSuccess(RunSpdlog(cwd, {"log", "CTX", "4", "first run"}));
    // A second process opens the file that the first one left, which shows that opening does not
    // truncate it.
    ExpectSuccess(RunSpdlog(cwd, {"log", "CTX", "4", "second run"}));
    EXPECT_EQ(WithoutTimes(Lines(vy::testing::readFile(cwd / "spdlog.log"))),
              (std::vector<std::string>{"earlier line", "[] [CTX] [Info] first run", "[] [CTX] [Info] second run"}));
}

// In each case the probe must still exit with 0 and the line must turn up on standard output, so a
// bad path costs the file but not the record.
TEST(SpdlogBackend, AFileThatCannotBeMadeFallsBackToTheConsole) {
    const char* kFallback = "Failed to initialize spdlog file logging, switching to console.\n";
    const struct {
        const char* name;
        const char* path;
        const char* prepare;  // "": nothing; "dir": a folder of the file's name; "file": a file of the folder's name
    } cases[] = {
        {"missing parent folder", "out/app", ""},
        {"a file where the parent folder should be", "out/app", "file"},
        {"a folder in place of the file", "app", "dir"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir cwd("spdlog");
        // The folder is called app.log, not app, because the back end adds the extension to the
        // path "app" before opening it.
        if (std::string(c.prepare) == "dir") std::filesystem::create_directory(cwd / "app.log");
        if (std::string(c.prepare) == "file") writeFile(cwd / "out", "");
        writeFile(cwd / "ExecutionManifest.json",
                  Manifest(std::string(R"("LogMode": "File", "LogFilePath": ")") + c.path + "\""));
        const auto run = RunSpdlog(cwd, {"log", "CTX", "2", "to the console"});
        ExpectSuccess(run);
        // Both messages are searched for as one string, so they must follow each other directly:
        // first the failure, then the mode really in use.
        EXPECT_NE(run.result.err.find(std::string(kFallback) + "Using Spdlog logging backend, LogMode: Console\n"),
                  std::string::npos)
            << run.result.err;
        EXPECT_EQ(WithoutTimes(Lines(run.result.out)), std::vector<std::string>{"[] [CTX] [Error] to the console"});
    }
}

// A read-only mount turns away even root, which permission bits would not, so the outcome does not
// depend on the user who runs the tests.
TEST(SpdlogBackend, AReadOnlyFolderFallsBackToTheConsole) {
    TempDir cwd("spdlog");
    std::filesystem::create_directory(cwd / "ro");
    writeFile(cwd / "ExecutionManifest.json", Manifest(R"("LogMode": "File", "LogFilePath": "ro/app")"));
    const std::string dir = cwd / "ro";
    const std::string probe = SpdlogProbePath();
    vy::testing::ProcessOptions options;
    options.workingDir = cwd.path();
    const auto result = vy::testing::runInChild(
        [&] {
            // The private mount namespace comes first, so that the bind mount made next stays
            // within this child. A step that fails ends the child with its own code, which the
            // skip check below can recognise.
            if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
            if (int rc = vy::testing::childExitCode(vy::testing::bindMount(dir, dir, true))) return rc;
            // The new program keeps the process's mounts and therefore finds the folder read-only.
            // The lines after this are reached when exec itself has failed.
            execl(probe.c_str(), probe.c_str(), "log", "CTX", "4", "read-only", static_cast<char*>(nullptr));
            std::cerr << "exec " << probe << ": " << std::strerror(errno);
            return 1;
        },
        options);
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
    EXPECT_NE(result.err.find("Failed to initialize spdlog file logging, switching to console.\n"
                              "Using Spdlog logging backend, LogMode: Console\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(WithoutTimes(Lines(result.out)), std::vector<std::string>{"[] [CTX] [Info] read-only"});
}

// Logging is queued, so this covers the drain at exit: lines still waiting when main returns must
// reach the file.
TEST(SpdlogBackend, AProgramThatReturnsFromMainHasEveryLineInItsFile) {
    TempDir cwd("spdlog");
    writeFile(cwd / "ExecutionManifest.json", Manifest(R"("LogMode": "File", "ApplicationID": "APP")"));
    // Fewer lines than the queue holds: none may be overwritten.
    const int n = 5000;
    ExpectSuccess(RunSpdlog(cwd, {"many", "A", std::to_string(n), "line", "many", "B", "3", "other"}));
    const auto lines = WithoutTimes(Lines(vy::testing::readFile(cwd / "APP.log")));
    // Two commands write here, 5000 lines and then 3, so 5003 are expected. The check has to stop
    // the test, as the loop below indexes the lines without looking at their number.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n + 3));
    for (int k = 0; k < n; ++k) ASSERT_EQ(lines[k], "[APP] [A] [Info] line " + std::to_string(k));
    // The probe counts from 0, so the third "other" line carries the number 2.
    EXPECT_EQ(lines.back(), "[APP] [B] [Info] other 2");
}

// The port is read as a leading number: blanks and a plus sign before it are accepted (" +77"
// gives 77) and whatever follows it is dropped ("6000x" gives 6000). With no digits, or a value
// too large, 5140 is used. A negative number is passed on unchanged, so -1 shows up in the
// message.
TEST(SpdlogBackend, NetworkHostAndPortComeFromTheEnvironment) {
    const struct {
        std::optional<std::string> host;
        std::optional<std::string> port;
        const char* line;
    } cases[] = {
        {std::nullopt, std::nullopt, "LogMode: Network, Host: 127.0.0.1, Port: 5140"},
        {std::string(""), std::string(""), "LogMode: Network, Host: 127.0.0.1, Port: 5140"},
        {std::string("localhost"), std::string("abc"), "LogMode: Network, Host: localhost, Port: 5140"},
        {std::nullopt, std::string("6000x"), "LogMode: Network, Host: 127.0.0.1, Port: 6000"},
        {std::nullopt, std::string(" +77"), "LogMode: Network, Host: 127.0.0.1, Port: 77"},
        {std::nullopt, std::string("99999999999"), "LogMode: Network, Host: 127.0.0.1, Port: 5140"},
        {std::nullopt, std::string("-1"), "LogMode: Network, Host: 127.0.0.1, Port: -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir cwd("spdlog");
        writeFile(cwd / "ExecutionManifest.json", Manifest(R"("LogMode": "Network")"));
        // A logger, but no line: the connection is never tried.
        const auto run =
            RunSpdlog(cwd, {"log", "A", "0", "never written"}, {{"SOA_LOG_HOST", c.host}, {"SOA_LOG_PORT", c.port}});
        ExpectSuccess(run);
        // Standard error is compared as a whole, so a report of a failed connection would also
        // fail the case.
        EXPECT_EQ(run.result.err, std::string("Using Spdlog logging backend, ") + c.line + "\n");
    }
}

// Each test gets a fresh folder with a Network manifest, while the listener's address travels
// through the environment, as its port is known only at run time.
class SpdlogNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(cwd_ / "ExecutionManifest.json", Manifest(R"("LogMode": "Network", "ApplicationID": "NET")"));
    }
    std::map<std::string, std::optional<std::string>> Env(int port) const {
        return {{"SOA_LOG_HOST", std::string("127.0.0.1")}, {"SOA_LOG_PORT", std::to_string(port)}};
    }
    // The probe runs on while the test changes the listener.
    std::unique_ptr<vy::testing::BackgroundProcess> StartProbe(std::vector<std::string> args, int port) const {
        // The program's own path must come first, as the child's argv[0]. The list was taken by
        // value, so the caller's copy is untouched.
        args.insert(args.begin(), SpdlogProbePath());
        vy::testing::ProcessOptions options;
        options.workingDir = cwd_.path();
        options.env = Env(port);
        return std::make_unique<vy::testing::BackgroundProcess>(args, options);
    }
    // A line that could not be delivered is reported by spdlog's error
    // handler on the worker, not by a blocked caller.
    static bool WaitForALostLine(vy::testing::BackgroundProcess& probe) {
        // Returns false when the text has not appeared in time, so callers assert on it before
        // they change the listener.
        return vy::testing::waitFor([&] { return probe.errSoFar().find("LOG ERROR") != std::string::npos; });
    }
    // As a member it outlives the probe and listener local to a test body, so the folder is still
    // there while a probe runs in it.
    TempDir cwd_{"spdlog"};
};

TEST_F(SpdlogNetwork, LinesReachTheListener) {
    vy::testing::TcpListener listener;
    const auto run = RunSpdlog(cwd_, {"log", "A", "3", "one {}", "log", "B", "4", "two", "many", "C", "100", "n"},
                               Env(listener.port()));
    ExpectSuccess(run);
    // The probe's exit does not mean that the listener has read everything yet, hence the wait.
    // The count is 1 + 1 + 100 lines, and the last has index 101 and number 99.
    ASSERT_TRUE(listener.waitForLines(102))
        << run.result.err << "lines " << listener.lines().size() << " connections " << listener.connectionsAccepted();
    const auto lines = WithoutTimes(listener.lines());
    EXPECT_EQ(lines[0], "[NET] [A] [Warn] one {}");
    EXPECT_EQ(lines[1], "[NET] [B] [Info] two");
    EXPECT_EQ(lines[101], "[NET] [C] [Info] n 99");
    // Lines of all three contexts share one connection; a connection for each line or logger would
    // show here.
    EXPECT_EQ(listener.connectionsAccepted(), 1u);
}

TEST_F(SpdlogNetwork, ARefusingListenerLosesLinesWithoutBlockingAndLaterLinesArrive) {
    vy::testing::TcpListener listener;
    const int port = listener.port();
    // Starting and then stopping the listener gives a port number that is known but has nothing
    // behind it, so connecting is refused.
    listener.stop();
    const std::string back = cwd_ / "listener-back";
    auto probe = StartProbe({"log", "A", "3", "refused", "await", back, "log", "A", "3", "after"}, port);
    // The first line has to be lost before the listener returns; otherwise it could still be
    // delivered and the final comparison would depend on timing.
    ASSERT_TRUE(WaitForALostLine(*probe)) << probe->errSoFar();
    listener.start();
    // Written after the listener is up, since this file releases the probe to log "after".
    writeFile(back, "");
    const auto result = probe->wait();
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
    ASSERT_TRUE(listener.waitForLines(1));
    // The refused line is missing: it is dropped, not kept for a later connection.
    EXPECT_EQ(WithoutTimes(listener.lines()), std::vector<std::string>{"[NET] [A] [Warn] after"});
}

TEST_F(SpdlogNetwork, AListenerThatGoesAwayAndComesBackGetsTheLaterLines) {
    vy::testing::TcpListener listener;
    const std::string gone = cwd_ / "listener-gone";
    const std::string back = cwd_ / "listener-back";
    // The two awaits cut the run into three phases, and the test steers them by creating the
    // files. Each await gives up after 20 seconds with exit code 67, so the steps below must keep
    // pace.
    auto probe = StartProbe({"log", "A", "3", "before", "await", gone, "log", "A", "3", "while away", "await", back,
                             "log", "A", "3", "after"},
                            listener.port());
    // The first line must have arrived before the listener is stopped, or it might be lost along
    // with the second.
    ASSERT_TRUE(listener.waitForLines(1));
    listener.stop();
    writeFile(gone, "");
    ASSERT_TRUE(WaitForALostLine(*probe)) << probe->errSoFar();
    listener.start();
    writeFile(back, "");
    const auto result = probe->wait();
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
    // The listener's record carries over its restart: one line from before it and one from after
    // make two.
    ASSERT_TRUE(listener.waitForLines(2));
    EXPECT_EQ(WithoutTimes(listener.lines()),
              (std::vector<std::string>{"[NET] [A] [Warn] before", "[NET] [A] [Warn] after"}));
}

// At least 100 MB are queued (100000 lines of more than 1000 characters) for a peer that does not
// read. The probe must nevertheless finish within RunProbe's 20 seconds, which covers the logging
// calls as well as the exit.
TEST_F(SpdlogNetwork, AStalledListenerNeitherBlocksCallersNorHoldsTheExit) {
    vy::testing::TcpListener listener(vy::testing::TcpListener::Reading::Off);
    // Far more than the socket buffers hold: sends stall until their
    // time-out while callers keep queueing (the oldest records go).
    const std::string text(1000, 'x');
    const auto run = RunSpdlog(cwd_, {"many", "A", "100000", text}, Env(listener.port()));
    ExpectSuccess(run);
    EXPECT_FALSE(run.result.timedOut);
    // Shows that the stall happened on a real connection and not on a refused one. More than one
    // is allowed, as the sink may connect again after a time-out.
    EXPECT_GE(listener.connectionsAccepted(), 1u);
}

// The probe on a pseudo-terminal, with the colour variables as given.
std::string RunOnTerminal(const TempDir& cwd, const std::optional<std::string>& colorterm,
                          const std::optional<std::string>& term) {
    int master = -1;
    int slave = -1;
    // The returned text contains none of the strings the caller looks for, so a missing terminal
    // shows up as a failed expectation with this message.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    const std::string probe = SpdlogProbePath();
    const pid_t pid = fork();
    if (pid == 0) {
        close(master);
        dup2(slave, STDOUT_FILENO);
        // Standard error is sent away from the terminal, so that the captured text is the probe's
        // standard output alone.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // _exit leaves at once, without running the exit handlers or flushing the buffers that the
        // fork copied from the test program.
        if (chdir(cwd.path().c_str()) != 0) _exit(70);
        // A variable without a value is removed and not just left alone, as the test's own
        // environment may have it set.
        colorterm ? setenv("COLORTERM", colorterm->c_str(), 1) : unsetenv("COLORTERM");
        term ? setenv("TERM", term->c_str(), 1) : unsetenv("TERM");
        execl(probe.c_str(), probe.c_str(), "log", "CTX", "3", "tty", static_cast<char*>(nullptr));
        _exit(71);
    }
    // The parent's copy has to go: while it is open, the terminal still has a writer's side, and
    // the read loop below would wait forever after the child has ended.
    close(slave);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child's side is closed
        }
    }
    close(master);
    int status = 0;
    // Reaps the child. Its status is not examined; a probe that could not start shows as missing
    // text in the output.
    waitpid(pid, &status, 0);
    return out;
}

TEST(SpdlogConsole, ColourCodesOnlyOnATerminalThatSaysItHasColour) {
    TempDir cwd("spdlog");
    writeFile(cwd / "ExecutionManifest.json", Manifest(""));
    // The codes for yellow and bold come right before the level word and the reset right after it,
    // so the brackets and the text stay uncoloured.
    const std::string coloured = "[\033[33m\033[1mWarn\033[m] tty";
    const std::string plain = "[Warn] tty";
    const struct {
        std::optional<std::string> colorterm;
        std::optional<std::string> term;
        bool colour;
    } cases[] = {
        {std::string("truecolor"), std::nullopt, true},
        {std::nullopt, std::string("xterm-256color"), true},
        {std::nullopt, std::string("linux"), true},
        {std::nullopt, std::string("dumb"), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("COLORTERM=") + c.colorterm.value_or("(unset)") +
                     " TERM=" + c.term.value_or("(unset)"));
        const std::string out = RunOnTerminal(cwd, c.colorterm, c.term);
        // A search and not a comparison, because the line begins with a time stamp and a terminal
        // may turn its newline into "\r\n".
        EXPECT_NE(out.find(c.colour ? coloured : plain), std::string::npos) << out;
        if (!c.colour) {
            // Finding the plain text is not enough, as codes could still stand elsewhere on the
            // line.
            EXPECT_EQ(out.find('\033'), std::string::npos) << out;
        }
    }
    // Not a terminal: no colour whatever the variables say.
    const auto run = RunSpdlog(cwd, {"log", "CTX", "3", "pipe"}, {{"COLORTERM", std::string("truecolor")}});
    // The same COLORTERM value was enough for colour on the terminal above; here the output is
    // captured without one.
    EXPECT_EQ(run.result.out.find('\033'), std::string::npos);
    EXPECT_EQ(WithoutTimes(Lines(run.result.out)), std::vector<std::string>{"[] [CTX] [Warn] pipe"});
}

}  // namespace
}  // namespace vy::soa::log
