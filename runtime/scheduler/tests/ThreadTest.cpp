/*
 * Checks threads started with a chosen stack size, their pinning to an isolated CPU, and the
 * switching between caller and root ids that this needs. Cases that give up privileges or change
 * mounts run in a child process, because those changes would otherwise stay with the test program.
 * The child reports through its exit code, standard output and log text, and the parent first
 * skips if the environment refused the setup, then compares the rest. Inside the child, mounts
 * come before the drop to an unprivileged user, and the thread is started last.
 */
#include "vy/scheduler/IsolatedThread.h"
#include "vy/scheduler/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RtTestSupport.h"
#include "vy/scheduler/Logger.h"
#include "vy/scheduler/ProcessUtils.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace vy::scheduler {
namespace {

namespace ts = test;
// 8 MiB.
constexpr std::uint64_t kStack = 0x800000;

// Asks the running thread for its actual attributes, so it has to be called from inside the thread
// under test. pthread_getattr_np may allocate, hence the destroy.
std::size_t ownStackSize() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

TEST(Thread, RunsTheFunctionOnAThreadWithTheGivenStack) {
    std::size_t seen = 0;
    pthread_t inside{};
    Thread thread(
        [&] {
            seen = ownStackSize();
            inside = pthread_self();
        },
        kStack);
    // The join also makes the plain variables written by the thread readable here without a lock.
    thread.join();
    // At least, not exactly: the system may round a stack size up.
    EXPECT_GE(seen, kStack);
    EXPECT_TRUE(pthread_equal(inside, thread.nativeHandle()));
    EXPECT_TRUE(pthread_equal(thread.ownHandle(), thread.nativeHandle()));
}

TEST(Thread, ZeroStackSizeKeepsTheDefault) {
    bool ran = false;
    Thread thread([&] { ran = true; }, 0);
    thread.join();
    EXPECT_TRUE(ran);
}

// One byte is below the minimum that pthreads accepts for a stack, so setting the attribute fails.
// The first pass builds a Thread, the second an IsolatedThread, and both must throw from the
// constructor with the same text.
TEST(Thread, RejectedStackSizeRaisesBeforeAnyThreadStarts) {
    std::atomic<bool> ran{false};
    for (int isolated = 0; isolated < 2; ++isolated) {
        try {
            if (isolated) {
                IsolatedThread thread([&] { ran = true; }, false, 1);
            } else {
                Thread thread([&] { ran = true; }, 1);
            }
            FAIL() << "a 1-byte stack was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "set stack size failed");
        }
    }
    // Checked after both passes: the function must not have run for either class.
    EXPECT_FALSE(ran);
}

TEST(IsolatedThread, WithoutIsolationRunsTheFunctionNormally) {
    bool ran = false;
    IsolatedThread thread([&] { ran = true; }, false, kStack);
    thread.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.startError());
    EXPECT_TRUE(pthread_equal(thread.ownHandle(), thread.nativeHandle()));
}

TEST(IsolatedThread, WithoutRootIdsReportsTheErrorAndSkipsTheFunction) {
    if (!ts::isRoot()) {
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    }
    auto result = vy::testing::runInChild([] {
        // A non-zero code means the setup itself failed. It is handed to the parent, which decides
        // between skipping and failing.
        if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody())) {
            return rc;
        }
        // Set up inside the child so that its log lines land in the standard error text the parent
        // searches.
        Logger::init("info", true);
        bool ran = false;
        IsolatedThread thread([&] { ran = true; }, true, kStack);
        thread.join();
        // The failure does not come out of the constructor or join; it is kept in startError, and
        // the function is left out.
        if (ran || !thread.startError()) {
            return 1;
        }
        try {
            std::rethrow_exception(thread.startError());
        } catch (const std::runtime_error& e) {
            // Standard output carries only the exception text, so the parent can compare it as a
            // whole.
            std::printf("%s", e.what());
        }
        // The failed attempt must leave the effective ids at 65534, those of the unprivileged
        // user; exit code 2 tells this apart from the checks above.
        return geteuid() == 65534 && getegid() == 65534 ? 0 : 2;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::string("Failed to become root group: ") + std::strerror(EPERM));
    EXPECT_NE(result.err.find("[error  ] Failed to become root group: "), std::string::npos) << result.err;
}

// Isolation as a non-root user who keeps root as saved id, with the isolated
// CPU list replaced in a private mount namespace.
class Isolation : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running at all.
    void SetUp() override {
        if (!ts::isRoot()) {
            GTEST_SKIP() << "needs root for a private mount namespace";
        }
    }

    // Returns the CPUs the thread ran on ("2", "unpinned"), or an error.
    vy::testing::ProcessResult isolateWith(const std::string* isolatedList) {
        const std::string list = dir_ / "isolated";
        // A null pointer leaves the system's own list in place; an empty string replaces it with
        // an empty file.
        if (isolatedList) {
            vy::testing::writeFile(list, *isolatedList);
        }
        return vy::testing::runInChild([&] {
            // The private namespace has to be entered first, so that the bind mount below is seen
            // by this child alone.
            if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) {
                return rc;
            }
            if (isolatedList) {
                if (int rc =
                        vy::testing::childExitCode(vy::testing::bindMount(list, "/sys/devices/system/cpu/isolated"))) {
                    return rc;
                }
            }
            Logger::init("info", true);
            cpu_set_t before;
            // The mask before isolation is the reference for telling a pinned thread from an
            // unpinned one.
            sched_getaffinity(0, sizeof before, &before);
            // Comes after the mounts, which need root. Passing true keeps root as the saved id,
            // which the isolation code needs to regain root for a moment.
            if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody(true))) {
                return rc;
            }
            // Stays empty if the thread ends up with a changed mask of several CPUs, which matches
            // no expected output.
            std::string where;
            IsolatedThread thread(
                [&] {
                    cpu_set_t now;
                    sched_getaffinity(0, sizeof now, &now);
                    // Tested before the single-CPU case, so a process that was allowed only one
                    // CPU from the start reports "unpinned" even if pinning worked. The pinning
                    // test requires CPUs 0 and 2 and so avoids this.
                    if (CPU_EQUAL(&now, &before)) {
                        where = "unpinned";
                    } else if (CPU_COUNT(&now) == 1) {
                        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                            if (CPU_ISSET(cpu, &now)) {
                                where = std::to_string(cpu);
                            }
                        }
                    }
                },
                true, kStack);
            thread.join();
            if (thread.startError()) {
                return 3;
            }
            std::printf("%s", where.c_str());
            // Root only for the privileged steps.
            return geteuid() == 65534 && getegid() == 65534 ? 0 : 2;
        });
    }

    vy::testing::TempDir dir_;
};

TEST_F(Isolation, PinsToTheFirstIsolatedCpuAndRestoresTheIds) {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    if (!CPU_ISSET(0, &allowed) || !CPU_ISSET(2, &allowed)) {
        GTEST_SKIP() << "needs CPUs 0 and 2";
    }
    struct Case {
        std::string list;
        std::string cpu;
    };
    // The first CPU of the list is taken, 2 out of "2-3,6". A list without entries, with or
    // without a newline, falls back to CPU 0.
    const Case cases[] = {{"2-3,6\n", "2"}, {"\n", "0"}, {"", "0"}};
    for (const auto& c : cases) {
        auto result = isolateWith(&c.list);
        VY_SKIP_IF_NOT_PERMITTED(result);
        EXPECT_EQ(result.exitCode, 0) << c.list << result.err;
        EXPECT_EQ(result.out, c.cpu) << "list " << c.list;
    }
}

// A cpu_set_t of glibc holds CPUs 0 to 1023, so 1024 is the first number that does not fit.
// Failing to pin is only a warning: the function still runs, startError stays empty and the exit
// code is 0.
TEST_F(Isolation, CpuBeyondTheSetWarnsAndRunsUnpinned) {
    const std::string list = "1024\n";
    auto result = isolateWith(&list);
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "unpinned");
    EXPECT_NE(result.err.find("[warning] Running the base rate on CPU 1024 failed"), std::string::npos) << result.err;
}

// Many threads taking and giving back root ids at once must never leave the
// process with effective root ids.
TEST(RootIds, ConcurrentSwitchesLeaveTheCallersIds) {
    if (!ts::isRoot()) {
        GTEST_SKIP() << "needs root to set up saved root ids";
    }
    auto result = vy::testing::runInChild([] {
        if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody(true))) {
            return rc;
        }
        // Ids belong to the whole process under glibc, so the threads compete for the same state.
        // One thread dropping root while another still needs it would show up as a failure below.
        std::vector<std::thread> threads;
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 150; ++i) {
                    try {
                        // The root check passes; the FIFO call then fails with the caller's ids.
                        setScheduling(pthread_self(), SCHED_FIFO, 1);
                    } catch (const std::runtime_error& e) {
                        // Matches the start of the message. Other errors are expected here,
                        // because the FIFO request itself may be refused; only a failed switch to
                        // root counts.
                        if (std::string(e.what()).rfind("Failed to become root", 0) == 0) {
                            ++failures;
                        }
                    }
                    // Outside the try block: this call must succeed, since an exception leaving a
                    // std::thread terminates the child.
                    setScheduling(pthread_self(), SCHED_OTHER, 0);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        if (failures != 0) {
            return 3;
        }
        uid_t r, e, s;
        gid_t rg, eg, sg;
        getresuid(&r, &e, &s);
        getresgid(&rg, &eg, &sg);
        // The effective ids must be back at the caller's, while the saved ids must still be 0, or
        // later switches to root would no longer be possible.
        return e == 65534 && eg == 65534 && s == 0 && sg == 0 ? 0 : 1;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
}  // namespace vy::scheduler
