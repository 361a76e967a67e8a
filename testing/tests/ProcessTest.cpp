/*
 * Exercises the process helpers with real children: shell commands, a forked function and a
 * background process, plus the scoped home and working folders. Most tests start a child, collect
 * its result and compare exit code, signal and captured output. The descriptor test runs the
 * runner itself inside a child, so that the lowered descriptor limit ends with that child.
 */
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

using namespace vy::testing;
using namespace std::chrono_literals;

TEST(ProcessRunner, CapturesOutputErrorAndStatus) {
    auto r = runProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_FALSE(r.timedOut);
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsTimeout) {
    ProcessOptions o;
    o.timeout = 200ms;
    auto start = std::chrono::steady_clock::now();
    auto r = runProcess({"sleep", "30"}, o);
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.signaled);
    // The bound lies far below the 30 seconds of the sleep, so it holds only if the child was
    // killed and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Both output pipes reach end of file at once while the child sleeps on. The runner must not take
// closed output for a finished child and then wait without a limit.
TEST(ProcessRunner, TimeoutHoldsWhenTheChildClosesItsOutputEarly) {
    ProcessOptions o;
    o.timeout = 200ms;
    auto r = runProcess({"sh", "-c", "exec >&- 2>&-; sleep 30"}, o);
    EXPECT_TRUE(r.timedOut);
}

TEST(ProcessRunner, PassesEnvironmentWorkingFolderAndInput) {
    TempDir dir;
    ProcessOptions o;
    o.workingDir = dir.path();
    o.env["VY_PROBE"] = "42";
    // An empty optional removes the variable: the shell's ${HOME-unset} prints "unset" only for a
    // missing variable, not for an empty one.
    o.env["HOME"] = std::nullopt;
    o.input = "hello";
    auto r = runProcess({"sh", "-c", "pwd; echo $VY_PROBE; echo ${HOME-unset}; cat"}, o);
    EXPECT_EQ(r.out, dir.path() + "\n42\nunset\nhello");
}

TEST(ProcessRunner, RunsAFunctionInAChild) {
    auto r = runInChild([] {
        std::printf("from child");
        return 7;
    });
    EXPECT_EQ(r.exitCode, 7);
    // The text has no newline and goes to a pipe, so it arrives only if the child's stdio buffer
    // is flushed before it ends.
    EXPECT_EQ(r.out, "from child");
    auto aborted = runInChild([]() -> int { std::abort(); });
    EXPECT_TRUE(aborted.signaled);
    EXPECT_EQ(aborted.termSignal, SIGABRT);
}

// Room for exactly one pipe: the runner's first pipe2 succeeds and its second
// fails, and the first pipe must not stay open.
TEST(ProcessRunner, AFailedPipeSetUpLeavesNoDescriptorOpen) {
    auto r = runInChild([]() -> int {
        auto openCount = [] { return proc::openDescriptors(::getpid()).size(); };
        // The two lowest free slots, side by side; single gaps below stay filled.
        int a = ::dup(0), b = ::dup(0);
        // Each descriptor that does not pair up is left open to fill its gap. With 3, 5 and 6
        // free, a = 3 and b = 5 do not match, then a = 5 and b = 6 do; the limit becomes 7, and
        // only 5 and 6 can be handed out.
        while (b >= 0 && b != a + 1) {
            a = b;
            b = ::dup(0);
        }
        if (a < 0 || b < 0) return 10;
        ::close(a);
        ::close(b);
        // Descriptors above the limit stay open; new ones must fit below it.
        rlimit room{static_cast<rlim_t>(b + 1), static_cast<rlim_t>(b + 1)};
        // Counted after the pair is closed, so the gap fillers are in both counts and only a
        // leaked pipe end makes a difference.
        const auto before = openCount();
        if (::setrlimit(RLIMIT_NOFILE, &room) != 0) return 12;
        try {
            (void)runProcess({"true"});
            std::printf("the runner started a child without room for its pipes\n");
            return 13;
        } catch (const std::runtime_error& e) {
            // Searching backwards from position 0 is a starts-with test; another prefix means the
            // runner failed at some other step.
            if (std::string(e.what()).rfind("pipe: ", 0) != 0) {
                std::printf("unexpected error: %s\n", e.what());
                return 14;
            }
        }
        if (openCount() != before) {
            std::printf("%zu descriptors open after the failed set-up, %zu before\n", openCount(), before);
            return 15;
        }
        return 0;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << "exit " << r.exitCode << ": " << r.out << r.err;
}

TEST(ProcessRunner, BackgroundProcessStopsOnSignal) {
    // A shell runs its trap only once the foreground command has ended, so the short sleeps let it
    // answer SIGTERM quickly.
    BackgroundProcess p({"sh", "-c", "echo started; trap 'echo bye; exit 0' TERM; while :; do sleep 0.05; done"});
    ASSERT_TRUE(waitFor([&] { return p.outSoFar().find("started") != std::string::npos; }));
    auto r = p.stop(SIGTERM, 5s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("bye"), std::string::npos);
}

TEST(TempFolders, HomeAndCwdAreRestoredAndRemoved) {
    std::string home, cwd;
    const char* oldHome = std::getenv("HOME");
    {
        TempHome h;
        TempCwd c;
        home = h.path();
        cwd = c.path();
        EXPECT_EQ(std::string(std::getenv("HOME")), home);
        writeFile(c / "a/b.txt", "x");
        // The relative path finds the file only while the working folder is the temporary one.
        EXPECT_EQ(readFile("a/b.txt"), "x");
    }
    EXPECT_FALSE(fileExists(home));
    EXPECT_FALSE(fileExists(cwd));
    EXPECT_EQ(oldHome ? std::string(oldHome) : std::string(),
              std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string());
}
