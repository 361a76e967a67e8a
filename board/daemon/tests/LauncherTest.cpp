/*
 * Checks starting programs, signalling them and the bookkeeping around them, mostly on real child
 * processes whose state is read back from /proc. A start gives either a handle or an errno value
 * with no handle, and the handle is what the signal calls work on. The tests collect their
 * children themselves, since an ended child otherwise stays a zombie. Where a check depends on
 * what the program holds, the test first waits until the program has reached its own wait, because
 * the loader changes that state before.
 */
#include "Launcher.h"
#include "ProcessTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <future>
#include <set>
#include <unordered_map>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopbackSocket.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"
#include "vy/testing/TestApp.h"
#include "vy/testing/TempDir.h"

using namespace vy::daemon;
using namespace vy::daemon::test;
namespace proc = vy::testing::proc;
using vy::testing::TempDir;
using vy::testing::waitFor;
using vy::testing::writeFile;

namespace {

// Ends a started child and collects it.
void finish(const std::shared_ptr<ProcessHandle>& p) {
    // A launch that failed leaves no handle, and there is nothing to end.
    if (!p) return;
    ::kill(p->pid(), SIGKILL);
    ::waitpid(p->pid(), nullptr, 0);
}

}  // namespace

TEST(StartProcess, ChildGetsArgumentsFolderLimitsAndCleanSignals) {
    TempDir dir;
    std::filesystem::create_directories(dir / "app");
    // The daemon ignores SIGCHLD and may have signals blocked; neither may reach the application.
    struct sigaction ignore {
    }, old{};
    // An ignored signal stays ignored across exec and the blocked mask is inherited too, unlike a
    // handler, which exec resets. The launch therefore has to undo both in the child.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &old);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    std::shared_ptr<ProcessHandle> p;
    int error = 0;
    bool started = StartProcess(dir / "app", {vy::testing::testAppPath(), "-a", "b c"},
                                std::make_shared<UlimitsConfigurator>(), p, error);
    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGCHLD, &old, nullptr);
    // Asserted only after the mask and the SIGCHLD action are restored. A failed ASSERT leaves the
    // test at once, and with SIGCHLD still ignored later tests could not find their children as
    // zombies.
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(p);

    EXPECT_THAT(proc::commandLine(p->pid()), ::testing::ElementsAre(vy::testing::testAppPath(), "-a", "b c"));
    EXPECT_EQ(proc::workingDir(p->pid()), std::filesystem::canonical(dir / "app").string());
    // Soft and hard value are both lowered. These are the limits of a configurator to which none
    // were given.
    EXPECT_EQ(proc::limit(p->pid(), "Max open files"), "200 200");
    EXPECT_EQ(proc::limit(p->pid(), "Max address space"), "4096409600 4096409600");
    EXPECT_EQ(proc::statusField(p->pid(), "SigBlk"), "0000000000000000");
    // The field is a hexadecimal mask in which signal n is bit n - 1. With SIGCHLD as 17 that is
    // bit 16, or 0x10000.
    unsigned long long ignored = std::stoull(proc::statusField(p->pid(), "SigIgn"), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGCHLD - 1)), 0u) << "SIGCHLD still ignored";
    // Nothing of the launch is left open in the program: every descriptor it
    // holds is one this process still holds too (the launch pipes are closed).
    // Read once it waits, not while the loader still holds its libraries open.
    ASSERT_TRUE(waitFor([&] { return vy::testing::testAppWaiting(p->pid()); }));
    // Collects what the descriptors of a process point to. A pipe shows up with its inode number,
    // so a launch pipe left open in the child gives a target that this process no longer has. A
    // descriptor may close between listing and reading, and such an entry is skipped.
    auto targets = [](const std::string& pid) {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(e.path(), ec);
            if (!ec) out.insert(target.string());
        }
        return out;
    };
    auto mine = targets("self");
    for (const auto& t : targets(std::to_string(p->pid()))) EXPECT_TRUE(mine.count(t)) << t;
    finish(p);
}

TEST(StartProcess, ProgramGetsNoDescriptorBeyondTheStandardThree) {
    // Opened without close-on-exec, as a library's sockets may be: a
    // listening socket left in an application would keep a restarted daemon
    // from binding its port.
    int listener = listenOnLoopback();
    ASSERT_GE(listener, 0);
    // F_DUPFD takes the lowest free number from 300 up and leaves close-on-exec off in the copy.
    // The number lies above the child's limit of 200 open files, so closing descriptors only up to
    // that limit would miss it.
    int high = ::fcntl(listener, F_DUPFD, 300);
    ASSERT_GE(high, 300);

    TempDir dir;
    std::shared_ptr<ProcessHandle> p;
    int error = 0;
    bool started =
        StartProcess(dir.path(), {vy::testing::testAppPath()}, std::make_shared<UlimitsConfigurator>(), p, error);
    ::close(listener);
    ::close(high);
    ASSERT_TRUE(started) << error;
    // In the program's own wait, past the loader's short-lived descriptors.
    ASSERT_TRUE(waitFor([&] { return vy::testing::testAppWaiting(p->pid()); }));
    EXPECT_THAT(proc::openDescriptors(p->pid()), ::testing::Each(::testing::Lt(3)));
    finish(p);
}

// The only difference between the two folders is vsomeip.json. With it the program gets exactly
// three variables: LD_LIBRARY_PATH is carried over and the marker is dropped. Without it the
// daemon's environment is inherited, marker included.
TEST(StartProcess, EnvironmentIsFixedOnlyWithVsomeipConfiguration) {
    TempDir dir;
    std::filesystem::create_directories(dir / "plain");
    std::filesystem::create_directories(dir / "someip");
    writeFile(dir / "someip/vsomeip.json", "{}");
    vy::testing::ScopedEnv ld("LD_LIBRARY_PATH", std::string("/opt/lib"));
    vy::testing::ScopedEnv marker("VY_LAUNCH_MARKER", std::string("present"));
    auto limits = std::make_shared<UlimitsConfigurator>();

    std::shared_ptr<ProcessHandle> someip, plain;
    int error = 0;
    ASSERT_TRUE(StartProcess(dir / "someip", {vy::testing::testAppPath()}, limits, someip, error));
    ASSERT_TRUE(StartProcess(dir / "plain", {vy::testing::testAppPath()}, limits, plain, error));
    EXPECT_THAT(proc::environment(someip->pid()),
                ::testing::ElementsAre("LD_LIBRARY_PATH=/opt/lib", "VSOMEIP_CONFIGURATION=./vsomeip.json",
                                       "VSOMEIP_APPLICATION_NAME=vy_test_app"));
    EXPECT_THAT(proc::environment(plain->pid()), ::testing::Contains("VY_LAUNCH_MARKER=present"));
    finish(someip);
    finish(plain);
}

TEST(StartProcess, FailuresBeforeTheProgramRunsAreReported) {
    TempDir dir;
    std::filesystem::create_directories(dir / "app");
    writeFile(dir / "app/not-executable", "data");
    writeFile(dir / "app/bad-interpreter", "#!/nonexistent/shell\n", true);
    // Each row fails at another step, yet all must come back as an errno value. A script whose
    // interpreter is missing gives ENOENT although the script itself exists, and a soft limit of
    // 300 above a hard limit of 100 gives EINVAL.
    struct Case {
        const char* what;
        std::string workingDir;
        std::string program;
        std::unordered_map<std::int32_t, LimitPair> limits;
        int error;
    } cases[] = {
        {"missing program", dir / "app", dir / "app/missing", {}, ENOENT},
        {"not executable", dir / "app", dir / "app/not-executable", {}, EACCES},
        {"bad interpreter", dir / "app", dir / "app/bad-interpreter", {}, ENOENT},
        {"missing folder", dir / "gone", vy::testing::testAppPath(), {}, ENOENT},
        {"limit refused", dir / "app", vy::testing::testAppPath(), {{OpenFiles, {300, 100}}}, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<ProcessHandle> p;
        int error = 0;
        // Run on another thread so that the wait for a result can be bounded and a hang reported
        // as such. That thread writes p and error, so they are read only once the future is ready.
        auto started = std::async(std::launch::async, [&] {
            return StartProcess(c.workingDir, {c.program}, std::make_shared<UlimitsConfigurator>(c.limits), p, error);
        });
        ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "launch hangs";
        EXPECT_FALSE(started.get());
        EXPECT_FALSE(p);
        EXPECT_EQ(error, c.error);
    }
}

// A kind that is not known, here 17, does not count as an error. For a known kind the pair is
// checked, and 300 over 100 is refused because the soft value may not exceed the hard one.
TEST(StartProcess, UnknownLimitKindsAreAccepted) {
    UlimitsConfigurator limits;
    EXPECT_TRUE(limits.SetLimit(17, {1, 1}));
    EXPECT_FALSE(limits.SetLimit(OpenFiles, {300, 100}));
}

TEST(ProcessSignals, EndedChildIsNotAliveEvenAsZombie) {
    TempDir dir;
    writeFile(dir / "quick", "#!/bin/sh\nexit 0\n", true);
    std::shared_ptr<ProcessHandle> p;
    int error = 0;
    ASSERT_TRUE(StartProcess(dir.path(), {dir / "quick"}, std::make_shared<UlimitsConfigurator>(), p, error));
    ProcessSignals signals;
    // SIGCHLD is not ignored here, so the child stays a zombie: its id still
    // answers the null signal, the handle must not.
    ASSERT_TRUE(waitFor([&] { return proc::state(p->pid()) == "Z"; }, std::chrono::seconds(10)));
    EXPECT_FALSE(signals.IsAlive(p.get(), error));
    ::waitpid(p->pid(), nullptr, 0);
    // Once collected the id is free for reuse; the handle still refuses it.
    EXPECT_FALSE(signals.IsAlive(p.get(), error));
    // ESRCH is what kill gives for an id that is gone, so callers see one error for an ended
    // process. Sending a signal by number here could hit a stranger that was given the same id.
    EXPECT_FALSE(signals.Terminate(p.get(), true, error));
    EXPECT_EQ(error, ESRCH);
}

TEST(ProcessSignals, SuspendContinueAndKillReachTheProcess) {
    TempDir dir;
    std::shared_ptr<ProcessHandle> p;
    int error = 0;
    ASSERT_TRUE(
        StartProcess(dir.path(), {vy::testing::testAppPath()}, std::make_shared<UlimitsConfigurator>(), p, error));
    ProcessSignals signals;
    EXPECT_TRUE(signals.IsAlive(p.get(), error));
    ASSERT_TRUE(signals.Suspend(p.get(), error));
    // The signal call returns before the kernel has stopped the process, so the state is polled.
    // "T" is the stopped state in /proc.
    EXPECT_TRUE(waitFor([&] { return proc::state(p->pid()) == "T"; }));
    ASSERT_TRUE(signals.Continue(p.get(), error));
    EXPECT_TRUE(waitFor([&] { return proc::state(p->pid()) != "T"; }));
    // A forced stop returns once the process has ended.
    ASSERT_TRUE(signals.Terminate(p.get(), false, error));
    // Checked without polling, as the forced stop has already waited for the end. The child is
    // still uncollected here, so a zombie again counts as not alive.
    EXPECT_FALSE(signals.IsAlive(p.get(), error));
    ::waitpid(p->pid(), nullptr, 0);
}

// An id belongs to one name at a time. Giving 100 to b takes it from a, which stays in the table
// with id 0, and removing b then leaves 100 without a name. A name that is not in the table reads
// as state 6 and id 0.
TEST(ProcessTable, IdsMoveBetweenNamesAndRemovalForgetsThem) {
    ProcessTable t;
    EXPECT_EQ(t.GetState("a"), 6);
    EXPECT_EQ(t.GetPid("a"), 0);
    t.SetState("a", 2);
    t.SetPid("a", 100);
    t.SetState("b", 1);
    t.SetPid("b", 100);
    EXPECT_EQ(t.GetPid("a"), 0);
    EXPECT_EQ(t.GetPid("b"), 100);
    EXPECT_EQ(t.NameOfPid(100), "b");
    t.Remove("b");
    EXPECT_FALSE(t.Contains("b"));
    EXPECT_EQ(t.NameOfPid(100), "");
    EXPECT_EQ(t.GetPid("b"), 0);
    EXPECT_TRUE(t.Contains("a"));
}

// The socket has to stay open during the first check, since it is what occupies the port. The text
// compared is the system's own message for EADDRINUSE.
TEST(IsPortFree, BoundPortIsReportedWithSystemError) {
    int port = 0;
    int fd = listenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    std::string error;
    EXPECT_FALSE(IsPortFree(port, error));
    EXPECT_EQ(error, "Address already in use");
    ::close(fd);
    EXPECT_TRUE(IsPortFree(vy::testing::freeTcpPort(), error));
}

// A field that is absent takes its default, so "{}" is a valid description. A field of the wrong
// type, a root that is no object, text that is no JSON and a missing file all throw, so a caller
// never gets a half-read result for these.
TEST(PackageDescription, ReadsFieldsWithDefaultsAndRejectsWrongTypes) {
    TempDir dir;
    writeFile(dir / "full.json", R"({"ApplicationName":"app","Version":"1.2","Architecture":"x86_64",)"
                                 R"("ContainsExecutable":true,"ServiceInterfaceEnabled":true})");
    writeFile(dir / "empty.json", "{}");
    auto full = ReadPackageDescription(dir / "full.json");
    EXPECT_EQ(full.applicationName, "app");
    EXPECT_EQ(full.version, "1.2");
    EXPECT_EQ(full.architecture, "x86_64");
    EXPECT_TRUE(full.containsExecutable);
    EXPECT_TRUE(full.serviceInterfaceEnabled);
    auto empty = ReadPackageDescription(dir / "empty.json");
    EXPECT_EQ(empty.applicationName, "");
    EXPECT_FALSE(empty.serviceInterfaceEnabled);
    for (const char* bad : {R"({"ServiceInterfaceEnabled":"yes"})", "[1]", "not json"}) {
        writeFile(dir / "bad.json", bad);
        EXPECT_ANY_THROW(ReadPackageDescription(dir / "bad.json")) << bad;
    }
    EXPECT_ANY_THROW(ReadPackageDescription(dir / "missing.json"));
}
