/*
 * Exercises the process and thread helpers against the real system and reads the outcome back from
 * the kernel, not just from the helpers' results. Whatever would stick to the test process, such
 * as a policy, a signal mask or an affinity, is changed on a short-lived thread; lost privileges,
 * logger settings, namespaces and switched user ids are confined to a child process. Children
 * report through their output and exit code, which the parent then compares. Tests whose rights
 * are missing skip instead of failing.
 */
#include "vy/scheduler/ProcessUtils.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "RtTestSupport.h"
#include "vy/scheduler/Logger.h"
#include "vy/scheduler/Thread.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace vy::scheduler {
namespace {

namespace ts = test;
using test::errorText;

struct Policy {
    int policy = -1;
    int priority = -1;
};

Policy policyOf(pthread_t thread) {
    Policy p;
    sched_param param{};
    pthread_getschedparam(thread, &p.policy, &param);
    p.priority = param.sched_priority;
    return p;
}

// Runs fn on a thread of its own, so that policies never stick to the test's threads.
template <typename Fn>
void onOwnThread(Fn fn) {
    // The join comes before the return, so fn may capture the caller's locals by reference. An
    // exception that left fn would end the whole process, so bodies that expect one catch it
    // themselves.
    std::thread t(fn);
    t.join();
}

TEST(Scheduling, PolicyTextsMapToPoliciesAndPriorities) {
    onOwnThread([] {
        setScheduling("SCHED_OTHER", 50);
        EXPECT_EQ(policyOf(pthread_self()).policy, SCHED_OTHER);
        // SCHED_OTHER allows only priority 0 on Linux, so the text form has to drop the 50 it was
        // given.
        EXPECT_EQ(policyOf(pthread_self()).priority, 0);
        // Texts must match exactly. SCHED_BATCH is a real Linux policy, yet it is ignored like the
        // rest and leaves the thread as it was.
        for (const char* ignored : {"FIFO", "sched_fifo", "", "SCHED_BATCH"}) {
            EXPECT_NO_THROW(setScheduling(ignored, 10));
            EXPECT_EQ(policyOf(pthread_self()).policy, SCHED_OTHER) << ignored;
        }
    });
}

TEST(Scheduling, RealTimePoliciesApplyAndGoBackToOther) {
    struct Case {
        std::string text;
        int policy;
    };
    for (const Case& c : {Case{"SCHED_FIFO", SCHED_FIFO}, Case{"SCHED_RR", SCHED_RR}}) {
        onOwnThread([&] {
            try {
                setScheduling(c.text, 10);
            } catch (const std::runtime_error& e) {
                // Returns from the lambda only; the loop still goes on to the next policy.
                GTEST_SKIP() << "no real-time privileges: " << e.what();
            }
            // The result is kept first, so that the thread is back under SCHED_OTHER before the
            // expectations run.
            const Policy now = policyOf(pthread_self());
            setScheduling("SCHED_OTHER", 0);
            EXPECT_EQ(now.policy, c.policy);
            EXPECT_EQ(now.priority, 10);
            EXPECT_EQ(policyOf(pthread_self()).policy, SCHED_OTHER);
        });
    }
}

TEST(Scheduling, FifoAndRoundRobinHelpersActOnAThread) {
    std::atomic<bool> done{false};
    // The thread has to be alive while its handle is queried and changed, so it waits for done.
    // Each way out of the test sets done before the join.
    Thread thread([&] { EXPECT_TRUE(vy::testing::waitFor([&] { return done.load(); })); }, 0);
    try {
        setFifoScheduling(thread, 5);
    } catch (const std::runtime_error& e) {
        done = true;
        thread.join();
        GTEST_SKIP() << "no real-time privileges: " << e.what();
    }
    EXPECT_EQ(policyOf(thread.nativeHandle()).policy, SCHED_FIFO);
    setRoundRobinScheduling(thread, 6);
    EXPECT_EQ(policyOf(thread.nativeHandle()).policy, SCHED_RR);
    EXPECT_EQ(policyOf(thread.nativeHandle()).priority, 6);
    // Changes the priority alone, within the round-robin policy set above.
    setPriority(thread, 7);
    EXPECT_EQ(policyOf(thread.nativeHandle()).priority, 7);
    setScheduling(thread.nativeHandle(), SCHED_OTHER, 0);
    done = true;
    thread.join();
}

TEST(Scheduling, RefusedParametersRaiseTheirTexts) {
    onOwnThread([] {
        // The overload that takes a policy number passes the priority on unchanged, unlike the
        // text form, so the 5 reaches the system and comes back as EINVAL, 22.
        EXPECT_EQ(errorText([] { setScheduling(pthread_self(), SCHED_OTHER, 5); }),
                  "pthtread_setschedparam failed with code 22 in setScheduling");
        EXPECT_EQ(errorText([] { setPriority(5); }),
                  "pthtread_setschedprio failed with code EINVAL(22) in setPriority");
    });
}

TEST(Scheduling, WithoutPrivilegesFailuresNameTheMissingRightAndChangeNothing) {
    if (!ts::isRoot()) {
        GTEST_SKIP() << "needs root to drop to an unprivileged user";
    }
    auto result = vy::testing::runInChild([] {
        // A FIFO thread whose process then loses its privileges.
        sched_param param{};
        param.sched_priority = 5;
        // Must happen before the privileges go, since an unprivileged process may not normally
        // enter SCHED_FIFO.
        if (int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param)) {
            return vy::testing::childExitCode({"pthread_setschedparam SCHED_FIFO", err});
        }
        if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody())) {
            return rc;
        }
        std::printf("%s\n", errorText([] { setScheduling(pthread_self(), SCHED_RR, 10); }).c_str());
        // Raising from 5 to 20 is what needs the right; Linux lets an unprivileged thread lower
        // its real-time priority.
        std::printf("%s\n", errorText([] { setPriority(pthread_self(), 20); }).c_str());
        const Policy p = policyOf(pthread_self());
        std::printf("%d %d\n", p.policy, p.priority);
        return geteuid() == 65534 && getegid() == 65534 ? 0 : 1;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // SCHED_FIFO is 1 on Linux, so "1 5" shows the policy and priority from before the two refused
    // calls.
    EXPECT_EQ(result.out, std::string("Failed to become root group: ") + std::strerror(EPERM) + "\n" +
                              "pthtread_setschedprio failed with code EPERM(1) in setPriority\n" + "1 5\n");
}

TEST(Signals, BlockAllSignalsMasksEverySignalOfTheCallingThread) {
    onOwnThread([] {
        blockAllSignals();
        sigset_t mask;
        // With a null set the call only reads the mask, whatever its first argument says.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGALRM, SIGRTMAX}) {
            EXPECT_TRUE(sigismember(&mask, sig)) << sig;
        }
    });
    // Masks belong to threads, so the one that ran the test must still accept SIGUSR1.
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_FALSE(sigismember(&mine, SIGUSR1));
}

TEST(ThreadName, LongNamesAreCutToFourteenCharacters) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // Linux holds 15 characters and a terminator. A name of 15 therefore stays whole, while one of
    // 16 is cut to 14, not to 15.
    const Case cases[] = {
        {"baserate", "baserate"},
        {"fifteen-chars-x", "fifteen-chars-x"},
        {"sixteen-chars-xy", "sixteen-chars-"},
        {"twenty-characters-xy", "twenty-charact"},
    };
    for (const auto& c : cases) {
        // Two handshakes: tid tells the test which kernel thread to look up, and named keeps that
        // thread alive until its name has been read back.
        std::atomic<pid_t> tid{0};
        std::atomic<bool> named{false};
        Thread thread(
            [&] {
                tid = ts::currentTid();
                EXPECT_TRUE(vy::testing::waitFor([&] { return named.load(); }));
            },
            0);
        EXPECT_TRUE(vy::testing::waitFor([&] { return tid.load() != 0; }));
        setThreadName(thread, c.name);
        EXPECT_EQ(ts::threadComm(tid), c.expected);
        named = true;
        thread.join();
    }
    onOwnThread([] {
        setThreadName("main");
        EXPECT_EQ(ts::threadComm(ts::currentTid()), "main");
    });
}

TEST(ThreadName, MissingHandleLogsATraceRecordWithTheFullName) {
    auto result = vy::testing::runInChild([] {
        // The expected record has trace level, so a higher threshold would hide it.
        Logger::init("trace", true);
        setThreadName(pthread_t{}, "a-name-of-twenty-chr");
        return 0;
    });
    EXPECT_NE(result.err.find("[trace  ] No thread ID for thread:a-name-of-twenty-chr"), std::string::npos)
        << result.err;
}

TEST(Affinity, PinToCpuZeroBindsTheCallingThread) {
    onOwnThread([] {
        EXPECT_EQ(pinToCpuZero(), 0);
        cpu_set_t set;
        // A pid of 0 means the calling thread, the one that was just pinned.
        sched_getaffinity(0, sizeof set, &set);
        EXPECT_EQ(CPU_COUNT(&set), 1);
        EXPECT_TRUE(CPU_ISSET(0, &set));
    });
}

TEST(AppDirectory, IsTheFolderOfTheExecutable) { EXPECT_EQ(appDirectory(), vy::testing::selfDir()); }

TEST(CheckResult, NegativeCodesRaiseWithValueAndSystemText) {
    EXPECT_NO_THROW(checkResult(0, 7, "open"));
    EXPECT_NO_THROW(checkResult(3, 7, "open"));
    // The negative result carries the error number: -2 becomes the system text for 2, while the 7
    // is printed as it was passed.
    EXPECT_EQ(errorText([] { checkResult(-2, 7, "open"); }), std::string("open: 7: ") + std::strerror(2));
}

TEST(ProcessScan, FindsAProcessByItsProgramAndSkipsOthers) {
    vy::testing::TempDir dir;
    // A copy of sleep under a name that contains the test's pid keeps other processes from
    // matching.
    const std::string program = dir / ("rtscan" + std::to_string(getpid()));
    vy::testing::writeFile(program, vy::testing::readFile("/bin/sleep"), true);
    vy::testing::BackgroundProcess child({program, "30"});
    // Repeated, because the child shows this command only once it has executed the program.
    EXPECT_TRUE(vy::testing::waitFor([&] { return findProcessByCommand(program) == child.pid(); }));
    EXPECT_EQ(findProcessByCommand("no-such-program-" + std::to_string(getpid()) + "x"), -1);
    child.stop(SIGKILL);
}

TEST(Interfaces, BroadcastAddressOfALocalInterface) {
    if (!ts::isRoot()) {
        GTEST_SKIP() << "needs root for a private network namespace";
    }
    // An interface pair, down and in a namespace of its own: no traffic can leave.
    auto result = vy::testing::runInChild([] {
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link add rt0 type veth peer name rt1 && ip addr add 192.0.2.1/24 brd + dev rt0") != 0) {
            // Marks a failed set-up, which the parent turns into a skip.
            return 99;
        }
        std::printf("%s|%s|%d|%d|%d", broadcastAddressOf("192.0.2.1").c_str(), broadcastAddressOf("192.0.2.9").c_str(),
                    hasLocalAddress("192.0.2.1"), hasLocalAddress("192.0.2.9"), hasLocalAddress("not an address"));
        return 0;
    });
    if (result.exitCode == 99) {
        GTEST_SKIP() << "no private network namespace with a veth pair: " << result.err;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // "brd +" sets all host bits of the /24, hence the 255. The address ending in 9 is in the same
    // subnet but belongs to no interface, so it yields an empty text and 0, as does the malformed
    // one in the last field.
    EXPECT_EQ(result.out, "192.0.2.255||1|0|0");
}

TEST(ExceptionChain, NestedErrorsAreLoggedOneRecordPerLevel) {
    auto result = vy::testing::runInChild([] {
        Logger::init("info", true);
        try {
            try {
                try {
                    throw std::runtime_error("inner");
                } catch (...) {
                    // throw_with_nested attaches the exception being handled, so it has to be
                    // called inside the catch block.
                    std::throw_with_nested(std::runtime_error("middle"));
                }
            } catch (...) {
                std::throw_with_nested(std::logic_error("outer"));
            }
        } catch (const std::exception& e) {
            logExceptionChain(e, 0);
        }
        return 0;
    });
    // Each level adds one space before "exception", so the three texts differ and their positions
    // prove the order from outer to inner.
    const auto outer = result.err.find("[error  ] exception: outer");
    const auto middle = result.err.find("[error  ]  exception: middle");
    const auto inner = result.err.find("[error  ]   exception: inner");
    EXPECT_NE(outer, std::string::npos) << result.err;
    EXPECT_NE(middle, std::string::npos) << result.err;
    EXPECT_NE(inner, std::string::npos) << result.err;
    EXPECT_LT(outer, middle);
    EXPECT_LT(middle, inner);
}

// The service account lives in a private copy of the user database.
class ServiceAccount : public ::testing::Test {
protected:
    // Prepares two databases: the system's own with an added dvok entry, user 4242 and group 4243,
    // and an unchanged copy. The skip also keeps the test body from running.
    void SetUp() override {
        if (!ts::isRoot()) {
            GTEST_SKIP() << "needs root for a private mount namespace";
        }
        passwd_ = dir_ / "passwd";
        vy::testing::writeFile(
            passwd_, vy::testing::readFile("/etc/passwd") + "dvok:x:4242:4243::" + dir_.path() + "/dvok:/bin/false\n");
        plain_ = dir_ / "passwd-plain";
        vy::testing::writeFile(plain_, vy::testing::readFile("/etc/passwd"));
    }
    // The order matters: the mounts become private first, so that laying db over /etc/passwd stays
    // inside the child, and fn runs only once both steps have succeeded.
    vy::testing::ProcessResult withDatabase(const std::string& db, const std::function<int()>& fn) {
        return vy::testing::runInChild([&] {
            if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
            if (int rc = vy::testing::childExitCode(vy::testing::bindMount(db, "/etc/passwd"))) return rc;
            return fn();
        });
    }
    vy::testing::TempDir dir_;
    std::string passwd_;
    std::string plain_;
};

TEST_F(ServiceAccount, HomeComesFromTheAccountsEntry) {
    auto result = withDatabase(passwd_, [] {
        std::printf("%s", serviceAccountHome().c_str());
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.out, dir_.path() + "/dvok");
}

TEST_F(ServiceAccount, WithoutTheAccountHomeIsTheRealUsersHome) {
    auto result = withDatabase(plain_, [] {
        std::printf("%s", serviceAccountHome().c_str());
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.out, "/root");
}

TEST_F(ServiceAccount, BecomingItSwitchesEffectiveAndSavedIdsAndTheMask) {
    auto result = withDatabase(passwd_, [] {
        // A mask unlike the expected new one, so that the returned previous value can be
        // recognised.
        umask(077);
        const mode_t previous = becomeServiceAccount();
        uid_t r, e, s;
        gid_t rg, eg, sg;
        getresuid(&r, &e, &s);
        getresgid(&rg, &eg, &sg);
        // A mask can be read only by setting another, so this call returns the one that
        // becomeServiceAccount left.
        const mode_t now = umask(0);
        std::printf("%o %d %d %d %d %d %d %o", previous, r, e, s, rg, eg, sg, now);
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    // Masks are in octal, 77 before and 22 after. Of each id triple the real one stays 0, while
    // the effective and saved ones become 4242 and 4243.
    EXPECT_EQ(result.out, "77 0 4242 4242 0 4243 4243 22");
}

TEST_F(ServiceAccount, MissingAccountRaises) {
    auto result = withDatabase(plain_, [] {
        std::printf("%s", errorText([] { becomeServiceAccount(); }).c_str());
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_EQ(result.out, "Failed to get password entry for user dvok");
}

}  // namespace
}  // namespace vy::scheduler
