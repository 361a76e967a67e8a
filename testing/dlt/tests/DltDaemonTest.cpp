/*
 * Tests the daemon fixture against real DLT processes. Applications run in child processes,
 * because the DLT user library keeps its state and reads its environment per process. The tests
 * then wait in the parent for the text or records to arrive before they look at details. They also
 * cover two daemons at once and a start that fails.
 */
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
    // Must come before the first DLT call, since the library reads the pipe folder when it
    // initialises.
    daemon.exportEnv();
    dlt_set_resend_timeout_atexit(100);
    DltContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    // Distinct exit codes tell the parent which step failed.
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

TEST(DltDaemonFixture, RecordsTellANumberFromItsText) {
    DltDaemon daemon;
    const auto r = runInChild([&] {
        daemon.exportEnv();
        dlt_set_resend_timeout_atexit(100);
        DltContext ctx;
        std::memset(&ctx, 0, sizeof ctx);
        if (dlt_register_app("TYPD", "typed") != 0) return 2;
        if (dlt_register_context(&ctx, "CTX1", "context") != 0) return 3;
        // The number 42 and the text "42" look the same in printed output; the type info in the
        // record tells them apart.
        DLT_LOG(ctx, DLT_LOG_WARN, DLT_INT32(42), DLT_STRING("42"), DLT_HEX16(0xff), DLT_FLOAT64(0.5));
        dlt_unregister_context(&ctx);
        dlt_unregister_app_flush_buffered_logs();
        dlt_free();
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file can also hold messages of the daemon itself and of nudges, so count this
    // application's alone.
    const auto fromApp = [](const std::vector<DltRecord>& records) {
        std::vector<DltRecord> mine;
        for (const auto& m : records)
            if (m.app == "TYPD") mine.push_back(m);
        return mine;
    };
    ASSERT_TRUE(daemon.waitForRecords([&](const auto& records) { return !fromApp(records).empty(); }))
        << daemon.received();
    const auto mine = fromApp(daemon.records());
    ASSERT_EQ(mine.size(), 1u);
    const DltRecord& m = mine[0];
    EXPECT_EQ(m.ecu, "ECU1");
    EXPECT_EQ(m.context, "CTX1");
    EXPECT_EQ(m.level, DLT_LOG_WARN);
    // Must be an ASSERT: the lines below index args up to 3.
    ASSERT_EQ(m.args.size(), 4u) << m.text();
    EXPECT_TRUE(m.args[0].isSigned());
    EXPECT_EQ(m.args[0].bits(), 32u);
    EXPECT_EQ(m.args[0].signedValue, 42);
    EXPECT_TRUE(m.args[1].isString());
    EXPECT_EQ(m.args[1].bytes, "42");
    EXPECT_TRUE(m.args[2].isUnsigned());
    EXPECT_EQ(m.args[2].bits(), 16u);
    EXPECT_EQ(m.args[2].coding(), 2u);
    EXPECT_EQ(m.args[2].unsignedValue, 0xffu);
    EXPECT_TRUE(m.args[3].isFloat());
    // 0.5 has an exact binary form, so comparing for equality works.
    EXPECT_EQ(m.args[3].floatValue, 0.5);
}

TEST(DltDaemonFixture, TwoDaemonsRunSideBySideAndStopByPid) {
    // Held by pointer so that it can end while b still runs.
    auto a = std::make_unique<DltDaemon>();
    DltDaemon b;
    EXPECT_NE(a->port(), b.port());
    EXPECT_NE(a->pipeDir(), b.pipeDir());
    const pid_t pidA = a->pid();
    // kill() with 0 or -1 would address a whole group of processes instead of one.
    ASSERT_GT(pidA, 0);
    // A copy, because folder() returns a reference into an object that a.reset() destroys.
    const std::string folderA = a->folder();
    a.reset();
    // Signal 0 just probes whether the process exists. A zombie would still be found, so this also
    // shows that the fixture reaped its daemon.
    EXPECT_NE(::kill(pidA, 0), 0) << "daemon still running after the fixture ended";
    EXPECT_FALSE(fileExists(folderA));

    // The second daemon is untouched by the first one's end.
    const auto r = runInChild([&] { return LogOneLine(b, "still here"); });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(b.waitForText("still here")) << b.received() << b.daemonOutput();
}

TEST(DltDaemonFixture, AppliesExtraConfigAndReportsAFailedStart) {
    DltDaemonOptions bad;
    // start() waits for ctrl.sock in its own folder, which does not appear there with this
    // setting. No port is given, so it makes three attempts, each limited by the 1 s below.
    bad.extraConfig = {"ControlSocketPath = /nonexistent-folder/ctrl.sock"};
    bad.startTimeout = std::chrono::seconds(1);
    EXPECT_THROW(DltDaemon{bad}, std::runtime_error);
}

}  // namespace
}  // namespace vy::testing
