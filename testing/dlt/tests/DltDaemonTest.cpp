#include "vy/testing/DltDaemon.h"

#include <dlt/dlt.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::testing {
namespace {

// Logs one line through the DLT user library (in a child).
int LogOneLine(const DltDaemon& daemon, const char* text) {
    daemon.exportEnv();
    dlt_set_resend_timeout_atexit(100);
    DltContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    if (dlt_register_app("FIXT", "fixture test") != 0) return 2;
    if (dlt_register_context(&ctx, "CTX1", "context") != 0) return 3;
    DLT_LOG(ctx, DLT_LOG_INFO, DLT_STRING(text));
    dlt_unregister_context(&ctx);
    // The child ends with _exit: send what the library may still buffer.
    dlt_unregister_app_flush_buffered_logs();
    dlt_free();
    return 0;
}

TEST(DltDaemonFixture, ReceivesWhatAnApplicationLogs) {
    DltDaemon daemon;
    const auto r = runInChild([&] { return LogOneLine(daemon, "fixture says hello"); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(daemon.waitForText("fixture says hello")) << daemon.received() << daemon.daemonOutput();
    const auto lines = daemon.receivedLines("fixture says hello");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ECU1 FIXT CTX1 log info"), std::string::npos) << lines[0];
}

TEST(DltDaemonFixture, TwoDaemonsRunSideBySideAndStopByPid) {
    auto a = std::make_unique<DltDaemon>();
    DltDaemon b;
    EXPECT_NE(a->port(), b.port());
    EXPECT_NE(a->pipeDir(), b.pipeDir());
    const pid_t pidA = a->pid();
    ASSERT_GT(pidA, 0);
    const std::string folderA = a->folder();
    a.reset();
    EXPECT_NE(::kill(pidA, 0), 0) << "daemon still running after the fixture ended";
    EXPECT_FALSE(fileExists(folderA));

    // The second daemon is untouched by the first one's end.
    const auto r = runInChild([&] { return LogOneLine(b, "still here"); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(b.waitForText("still here")) << b.received() << b.daemonOutput();
}

TEST(DltDaemonFixture, AppliesExtraConfigAndReportsAFailedStart) {
    DltDaemonOptions bad;
    bad.extraConfig = {"ControlSocketPath = /nonexistent-folder/ctrl.sock"};
    bad.startTimeout = std::chrono::seconds(1);
    EXPECT_THROW(DltDaemon{bad}, std::runtime_error);
}

}  // namespace
}  // namespace vy::testing
