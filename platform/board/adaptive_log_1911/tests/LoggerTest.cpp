// The daemon's ara::log: the operations it uses, against a real dlt-daemon.
#include <ara/log/logger.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vy/testing/DltDaemon.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace {

using vy::testing::DltDaemon;
using vy::testing::DltRecord;

// The logging runs in a child process, because the test needs a real exit; the parent then checks
// the child's output and the records that the daemon received.
TEST(PlatformAraLog, LinesReachTheDaemonAndTheConsoleWithoutAManifest) {
    DltDaemon daemon;
    vy::testing::TempDir cwd("cwd");
    vy::testing::ProcessOptions options;
    options.workingDir = cwd.path();
    const auto r = vy::testing::runInChild(
        [&] {
            daemon.exportEnv();
            auto& logger =
                ara::log::CreateLogger("LNXD", "Logger for Board Deploy Daemon", ara::log::LogLevel::kVerbose);
            logger.LogInfo() << ara::core::StringView("pid:") << 42 << " ok";
            logger.LogVerbose() << "verbose";
            logger.LogDebug() << "debug";
            logger.LogError() << "error";
            std::exit(0);  // the exit tear-down hands what DLT still holds to the daemon
            return 0;
        },
        options);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.err.find("ExecutionManifest.json"), std::string::npos) << r.err;
    // The console puts a blank between arguments, and the third one starts with its own, hence the
    // two blanks before "ok".
    EXPECT_NE(r.out.find("LNXD LNXD log info V 3 [pid: 42  ok]"), std::string::npos) << r.out;

    const auto lines = [](const std::vector<DltRecord>& records) {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& m : records) {
            // Records of other applications or contexts would upset the exact comparison below.
            if (m.app != "LNXD" || m.context != "LNXD") continue;
            std::string text;
            // Arguments are joined without a separator, so "pid:", 42 and " ok" become "pid:42
            // ok".
            for (const auto& a : m.args) text += a.isString() ? a.bytes : std::to_string(a.signedValue);
            found.emplace_back(m.level, text);
        }
        return found;
    };
    // Records may arrive after the child has ended, so wait for four; the comparison that follows
    // also fails on a surplus one.
    ASSERT_TRUE(daemon.waitForRecords([&](const auto& records) { return lines(records).size() >= 4; }))
        << daemon.received();
    // Each pair is the DLT level number and the text, in the order logged: info 4, verbose 6,
    // debug 5, error 2.
    EXPECT_EQ(lines(daemon.records()),
              (std::vector<std::pair<int, std::string>>{{4, "pid:42 ok"}, {6, "verbose"}, {5, "debug"}, {2, "error"}}));
    EXPECT_NE(daemon.received().find("Description=Logger for Board Deploy Daemon"), std::string::npos)
        << daemon.received();
}

}  // namespace
