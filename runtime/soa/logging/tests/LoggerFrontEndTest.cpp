// The front end's process-wide behaviour, each case in a fresh child process
// with its own working folder (and manifest) and no reachable DLT daemon.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "vy/soa/log/Logger.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::log {
namespace {

using vy::testing::ProcessResult;
using vy::testing::TempDir;

// Runs fn in a child whose working folder holds the given manifest (none
// when empty). The child reports through standard output.
ProcessResult InChild(const std::string& manifest, const std::function<int()>& fn) {
    // Both folders outlive the child, because runInChild has finished with them before InChild
    // returns and the TempDir objects go out of scope. Keep them as named locals for that reason.
    TempDir cwd("cwd");
    TempDir pipes("pipes");
    if (!manifest.empty()) vy::testing::writeFile(cwd / "ExecutionManifest.json", manifest);
    vy::testing::ProcessOptions options;
    options.workingDir = cwd.path();
    options.env = {{"DLT_PIPE_DIR", pipes.path()}};
    // A child that deadlocks is ended by this limit and reported through timedOut, so one stuck
    // case cannot hang the whole test run.
    options.timeout = std::chrono::seconds(20);
    ProcessResult r = vy::testing::runInChild(fn, options);
    // Where the manifest came from is not what these cases look at.
    const std::string found = "Manifest retrieved from current directory: ExecutionManifest.json\n";
    // Removing the line lets cases compare r.out as a whole. Only the first occurrence is cut, and
    // without a manifest nothing matches, so the output stays as it was.
    if (auto pos = r.out.find(found); pos != std::string::npos) r.out.erase(pos, found.size());
    return r;
}

// The argument is pasted in unchecked, so it must already be valid JSON members with quotes and
// commas: "LogBackend": "spdlog" becomes {"Process": {"LogBackend": "spdlog"}}.
std::string Manifest(const std::string& processMembers) { return "{\"Process\": {" + processMembers + "}}"; }

// Counts matches that do not overlap, so "aa" occurs twice in "aaaa". The part must not be empty,
// since the search position would then never advance.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// Asks the logger about each level from 0 (Off) to 6 (Verbose) and writes one digit per level, so
// the position in the string is the level's number. A threshold of Warn, level 3, gives "0111000":
// levels 1 to 3 pass, and Off itself is not enabled even though its number is lowest.
std::string Enabled(const Logger& logger) {
    std::string bits;
    for (int l = 0; l <= 6; ++l) bits += logger.IsEnabled(static_cast<LogLevel>(l)) ? '1' : '0';
    return bits;
}

TEST(LoggerFrontEnd, WithoutManifestUsesDltAtWarn) {
    const auto r = InChild("", [] {
        auto& log = CreateLogger("APP", "application");
        std::cout << "enabled=" << Enabled(log) << std::endl;
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("enabled=0111000"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Failed to locate manifest 'ExecutionManifest.json'"), std::string::npos) << r.err;
    // The newline directly after "path: " is part of the check: the reported path is empty when no
    // manifest was found.
    EXPECT_NE(r.err.find("Failed to open ExecutionManifest, path: \n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Using DLT logging backend, LogMode: Console\n"), std::string::npos) << r.err;
    // This prefix starts the complaints about unknown level and back-end names. A missing manifest
    // must use the defaults without being reported as a bad value.
    EXPECT_EQ(r.err.find("soa:log:"), std::string::npos) << r.err;
}

TEST(LoggerFrontEnd, ThresholdDecidesWhatIsEnabled) {
    const auto r = InChild(Manifest(R"("DefaultLogLevel": "Info")"), [] {
        // The manifest says Info, so these three results show that a level passed to CreateLogger
        // wins over the manifest in both directions, stricter and looser.
        std::cout << "off=" << Enabled(CreateLogger("OFF", "", LogLevel::Off)) << std::endl;
        std::cout << "fatal=" << Enabled(CreateLogger("FTL", "", LogLevel::Fatal)) << std::endl;
        std::cout << "verbose=" << Enabled(CreateLogger("VRB", "", LogLevel::Verbose)) << std::endl;
        auto& log = CreateLogger("DEF", "");
        std::cout << "default=" << Enabled(log) << std::endl;
        // Changes a logger that has already answered queries. The same object must go from
        // "0111100" to "0110000", so the threshold cannot be fixed at creation.
        log.SetThreshold(LogLevel::Error);
        std::cout << "lowered=" << Enabled(log) << std::endl;
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "off=0000000\nfatal=0100000\nverbose=0111111\ndefault=0111100\nlowered=0110000\n");
}

TEST(LoggerFrontEnd, SameIdReturnsTheFirstLogger) {
    const auto r = InChild("", [] {
        auto& a = CreateLogger("SAME", "first", LogLevel::Info);
        // Debug differs from every level passed to CreateLogger here, so the final bits tell the
        // outcomes apart: "0111110" means the logger was left alone, "0111100" would mean a reset
        // to Info and "0110000" that the second call's Error was applied.
        a.SetThreshold(LogLevel::Debug);
        auto& b = CreateLogger("SAME", "second", LogLevel::Error);
        auto& c = CreateLogger("SAME", "third");
        // This id begins with the other one, so a lookup that matched only a prefix would return
        // the wrong logger.
        auto& other = CreateLogger("SAME2", "other", LogLevel::Error);
        std::cout << (&a == &b) << (&a == &c) << (&a == &other) << " " << Enabled(b) << std::endl;
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "110 0111110\n");
}

TEST(LoggerFrontEnd, UnknownBackendIsReportedPerNewLoggerAndFallsBackToDlt) {
    // "Dlt" is in the list because names are matched by exact spelling: it counts as unknown
    // although the fallback is DLT anyway.
    for (const char* value : {"SPDLOG", "Dlt", "syslog"}) {
        const auto r = InChild(Manifest(std::string("\"LogBackend\": \"") + value + "\""), [] {
            CreateLogger("ONE", "", LogLevel::Info);
            CreateLogger("TWO", "", LogLevel::Info);
            CreateLogger("ONE", "", LogLevel::Info);  // known id: not built again
            return 0;
        });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string line = std::string("soa:log:unknownLogBackend: ") + value + ", defaulting to DLT\n";
        // Two reports for three calls: ONE and TWO each read the setting when they are built,
        // while the repeated ONE is found in the registry and reads nothing.
        EXPECT_EQ(Count(r.err, line), 2) << r.err;
        EXPECT_EQ(Count(r.err, "Using DLT logging backend"), 1) << r.err;
        // The choice is reported before the back end it fell back to starts.
        EXPECT_LT(r.err.find(line), r.err.find("Using DLT logging backend")) << r.err;
        EXPECT_EQ(Count(r.err, "Failed to get log backend"), 0) << r.err;
    }
}

TEST(LoggerFrontEnd, DefaultLogLevelNames) {
    struct Case {
        const char* value;
        const char* enabled;
        // Expected number of reports in the whole child, not per logger. Two loggers are created
        // but a bad name is reported once, unlike an unknown back end, which is reported for each
        // new logger. An empty value means Warn with no report.
        int messages;
    };
    const Case cases[] = {
        {"Off", "0000000", 0},     {"Fatal", "0100000", 0}, {"Error", "0110000", 0},   {"Warn", "0111000", 0},
        {"Info", "0111100", 0},    {"Debug", "0111110", 0}, {"Verbose", "0111111", 0}, {"", "0111000", 0},
        {"warning", "0111000", 1}, {"INFO", "0111000", 1},
    };
    for (const auto& c : cases) {
        const auto r = InChild(Manifest(std::string("\"DefaultLogLevel\": \"") + c.value + "\""), [] {
            std::cout << Enabled(CreateLogger("L1", "")) << Enabled(CreateLogger("L2", "")) << std::endl;
            return 0;
        });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::string(c.enabled) + c.enabled + "\n") << c.value;
        EXPECT_EQ(Count(r.err, std::string("soa:log:unknownLogLevel: '") + c.value + "', defaulting to Warn\n"),
                  c.messages)
            << c.value << ": " << r.err;
    }
}

TEST(LoggerFrontEnd, SpdlogSelectionStartsTheSpdlogBackendOnce) {
    for (const char* value : {"spdlog", "Spdlog"}) {
        const auto r = InChild(Manifest(std::string("\"LogBackend\": \"") + value + "\""), [] {
            // Registered before any logger exists, so the handler sees both the initial state and
            // the one set by the back end's start.
            RegisterConnectionStateHandler([](ClientState s) { std::cout << "state:" << int(s) << std::endl; });
            auto& a = CreateLogger("AAA", "", LogLevel::Info);
            auto& b = CreateLogger("BBB", "", LogLevel::Error);
            std::cout << Enabled(a) << " " << Enabled(b) << std::endl;
            return 0;
        });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // "starts with" check. Text after the two state lines is left open.
        EXPECT_EQ(r.out.rfind("state:-1\nstate:1\n", 0), 0u) << r.out;
        EXPECT_EQ(Count(r.out, "0111100 0110000\n"), 1) << r.out;
        EXPECT_EQ(Count(r.err, "Using Spdlog logging backend, LogMode: Console\n"), 1) << r.err;
        EXPECT_EQ(Count(r.err, "Failed"), 0) << r.err;
        EXPECT_EQ(Count(r.err, "unknownLogBackend"), 0) << r.err;
        // Stricter than looking for the start message alone: neither a DLT start nor a fallback to
        // DLT may leave a trace on the error stream.
        EXPECT_EQ(Count(r.err, "DLT"), 0) << r.err;
    }
}

TEST(LoggerFrontEnd, ConnectionStateHandler) {
    // Registered before the first logger: the current state at once, then
    // the connection once the back end is up.
    auto r = InChild("", [] {
        RegisterConnectionStateHandler([](ClientState s) { std::cout << "first:" << int(s) << std::endl; });
        CreateLogger("CTX", "", LogLevel::Info);
        // The back end is already running here, so a second logger must not notify again. The
        // exact comparison below would show a third line.
        CreateLogger("CTX2", "", LogLevel::Info);
        return 0;
    });
    EXPECT_EQ(r.out, "first:-1\nfirst:1\n") << r.err;

    // Registered after a start that no handler saw: only the stored state,
    // which never changed.
    r = InChild("", [] {
        CreateLogger("CTX", "", LogLevel::Info);
        RegisterConnectionStateHandler([](ClientState s) { std::cout << "late:" << int(s) << std::endl; });
        CreateLogger("CTX2", "", LogLevel::Info);
        return 0;
    });
    EXPECT_EQ(r.out, "late:-1\n") << r.err;

    // An empty handler keeps the stored one and calls nothing; a new one
    // replaces it and hears the current state.
    r = InChild("", [] {
        RegisterConnectionStateHandler([](ClientState s) { std::cout << "a:" << int(s) << std::endl; });
        RegisterConnectionStateHandler({});
        CreateLogger("CTX", "", LogLevel::Info);
        RegisterConnectionStateHandler([](ClientState s) { std::cout << "b:" << int(s) << std::endl; });
        return 0;
    });
    // Traced: "a" hears -1 on registration and 1 when CTX starts the back end. Because a handler
    // was present then, the stored state became 1, and that is what "b" hears at once.
    EXPECT_EQ(r.out, "a:-1\na:1\nb:1\n") << r.err;
}

TEST(LoggerFrontEnd, HandlerThatThrowsDoesNotBreakTheBackendStart) {
    // The back end's start lets nothing escape, not even from the handler it
    // notifies: the logger is built, the back end started once, and lines
    // still go out.
    const auto r = InChild(Manifest(R"("ApplicationID": "THRW", "LogMode": "Console")"), [] {
        RegisterConnectionStateHandler([](ClientState s) {
            std::cout << "state:" << int(s) << std::endl;
            // Throwing only for the connected state lets the registration call, which reports -1,
            // pass normally. The exception then arises inside the first CreateLogger, the call
            // under test.
            if (s == ClientState::kConnected) throw std::runtime_error("handler failed");
        });
        try {
            auto& a = CreateLogger("AAA", "", LogLevel::Info);
            auto& b = CreateLogger("BBB", "", LogLevel::Info);
            a.LogInfo() << "after the handler threw";
            b.LogInfo() << "second context";
        } catch (...) {
            std::cout << "CreateLogger threw" << std::endl;
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "state:"), 2) << r.out;
    EXPECT_EQ(Count(r.err, "Using DLT logging backend"), 1) << r.err;
    // The three-letter id AAA appears as AAAX in the console line, as BBB does below. The
    // four-letter ids of the next case appear unchanged.
    EXPECT_NE(r.out.find("THRW AAAX log info V 1 [after the handler threw]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("THRW BBBX log info V 1 [second context]"), std::string::npos) << r.out;
}

TEST(LoggerFrontEnd, HandlerThatCreatesALoggerAndLogsDoesNotDeadlock) {
    // The first CreateLogger held the registry lock while the back end
    // started and called the handler.
    const auto r = InChild(Manifest(R"("ApplicationID": "HNDL", "LogMode": "Console")"), [] {
        RegisterConnectionStateHandler([](ClientState s) {
            // Registration calls the handler at once, so this is the first CreateLogger in the
            // process, ahead of MAIN. Later calls of the handler find HAND already registered.
            CreateLogger("HAND", "", LogLevel::Info).LogInfo() << "from the handler";
            std::cout << "state:" << int(s) << std::endl;
        });
        CreateLogger("MAIN", "", LogLevel::Info).LogInfo() << "after the handler";
        return 0;
    });
    // Checked first and as an assertion, because a deadlock shows up as a timeout and the output
    // checks below would then only add noise.
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Count(r.out, "state:"), 2) << r.out;
    EXPECT_NE(r.out.find("HNDL HAND log info V 1 [from the handler]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HNDL MAIN log info V 1 [after the handler]"), std::string::npos) << r.out;
}

TEST(LoggerFrontEnd, ConcurrentFirstCallsBuildOneBackendAndOneLoggerPerId) {
    const auto r = InChild("", [] {
        std::vector<std::thread> threads;
        // Sized before the threads start, so each thread writes its own slot and the vector never
        // reallocates. No lock is needed for that reason.
        std::vector<Logger*> seen(16);
        for (int i = 0; i < 16; ++i) {
            // The index is captured by value because the loop changes it while threads are
            // running; the vector is captured by reference and outlives them through the joins.
            threads.emplace_back([i, &seen] {
                seen[i] = &CreateLogger(i % 2 ? "ODD" : "EVEN", "", LogLevel::Info);
                seen[i]->LogWarn() << "thread " << i;
            });
        }
        for (auto& t : threads) t.join();
        // Slots 0 and 1 hold the EVEN and ODD loggers and serve as references: slot 5 is compared
        // with slot 1, slot 6 with slot 0. Reading them is race-free only after the joins above.
        for (int i = 2; i < 16; ++i) {
            if (seen[i] != seen[i % 2]) return 1;
        }
        return 0;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.err, "Using DLT logging backend"), 1) << r.err;
}

}  // namespace
}  // namespace vy::soa::log
