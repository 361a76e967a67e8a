/*
 * Checks that a name given to a thread reaches the kernel and that a failed assertion either
 * aborts or is passed over. The name is read back from the thread's comm entry under proc. The
 * assertions run in a child process, so that neither the abort nor the changed gate touches the
 * test runner.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "foundation/core/diag/terminate.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"

namespace {

std::string commOf(pid_t tid) {
    std::string s = vy::testing::proc::file(getpid(), "task/" + std::to_string(tid) + "/comm");
    // The kernel ends comm with a newline.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

TEST(Diag, ThreadNameIsSetAndCutTo15Bytes) {
    struct Case {
        std::string name, shown;
    } cases[] = {
        {"Worker", "Worker"}, {"ExactlyFifteen!", "ExactlyFifteen!"}, {"AVeryLongWorkerThreadName", "AVeryLongWorker"}};
    for (const auto& c : cases) {
        std::string seen;
        std::thread t([&] {
            foundation::core::diag::setCurrentThreadName(c.name);
            // Read inside the thread, because its task entry goes away when it ends.
            seen = commOf(static_cast<pid_t>(syscall(SYS_gettid)));
        });
        t.join();
        EXPECT_EQ(seen, c.shown) << c.name;
    }
}

TEST(Diag, FailedAssertionEndsTheProcessWhenTheGateSaysSo) {
    auto r = vy::testing::runInChild([] {
        FL_DIAG_ASSERT_MSG(1 + 1 == 3, "arithmetic broke");
        return 0;
    });
    ASSERT_TRUE(r.signaled) << r.err;
    EXPECT_EQ(r.termSignal, SIGABRT);
    EXPECT_NE(r.err.find("fatal assertion: arithmetic broke"), std::string::npos) << r.err;
}

TEST(Diag, FailedAssertionGoesOnWhenTheGateAnswersFalse) {
    auto r = vy::testing::runInChild([] {
        fl_diag_set_terminate(false);
        FL_DIAG_ASSERT_MSG(false, "ignored");
        // Exit code 7 shows that execution went past the assertion.
        return 7;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err.find("fatal assertion"), std::string::npos);
}

}  // namespace
