/*
 * Exercises the file lock across process boundaries, and the monotonic clock helpers. A forked
 * child takes the lock with lockf, reports over one pipe and holds on until the parent closes the
 * write end of a second pipe, while the lock under test competes from the parent. Separate
 * processes are needed because lockf locks belong to a process and do not conflict within it.
 * Cases that change process-wide state, such as the logger or the creation mask, run in a child of
 * their own.
 */
#include "vy/scheduler/FileLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <cstdio>
#include <time.h>

#include "RtTestSupport.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/Logger.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::scheduler {
namespace {

using Clock = std::chrono::steady_clock;

// Another process holding the lock until release() (or its destruction).
class LockHolder {
public:
    // Returns only after the child has reported its lock attempt, so a test may compete for the
    // lock at once. A failed fork also ends in the exception: no writer is left, read returns 0
    // and ok keeps its 'n'.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            throw std::runtime_error("pipe");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // If the child kept this write end, it would be a writer on its own pipe and its read
            // below could not see end of file.
            close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
            const char ok = (fd >= 0 && lockf(fd, F_LOCK, 0) == 0) ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            // No byte is ever sent: the read ends when the parent closes release_[1]. _exit skips
            // the exit handlers and stdio buffers copied from the parent, and the kernel drops the
            // lock with the process.
            char c;
            (void)!read(release_[0], &c, 1);
            _exit(0);
        }
        // With this end still open in the parent, the read below would block forever if the child
        // died before answering.
        close(ready[1]);
        close(release_[0]);
        char ok = 'n';
        (void)!read(ready[0], &ok, 1);
        close(ready[0]);
        if (ok != 'y') {
            throw std::runtime_error("holder could not lock");
        }
    }
    ~LockHolder() { release(); }
    void release() {
        if (pid_ > 0) {
            // Closing the pipe wakes the child and waitpid returns once it has exited, so the lock
            // is free on return. The pid_ of -1 turns a later call, such as the destructor's, into
            // a no-op.
            close(release_[1]);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_[2];
};

TEST(FileLock, HeldByAnotherProcessIsRetriedUntilTheTimeOutThenThrowsTheErrorNumber) {
    vy::testing::TempDir dir;
    const std::string path = dir / "lock";
    LockHolder holder(path);
    // Counted after the holder exists, so the pipe end it keeps open is in both counts.
    const int fdsBefore = test::countOpenFds();
    const auto start = Clock::now();
    int thrown = 0;
    try {
        FileLock lock(path.c_str(), 1);
        FAIL() << "lock granted while another process holds it";
    } catch (int err) {
        thrown = err;
    }
    const auto elapsed = Clock::now() - start;
    EXPECT_TRUE(thrown == EAGAIN || thrown == EACCES) << thrown;
    // Attempts at 0, 250, 500, 750 and 1000 ms: the first one past 1 s throws.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    // A failed lock leaves no descriptor behind.
    EXPECT_EQ(test::countOpenFds(), fdsBefore);
}

TEST(FileLock, ZeroTimeOutMakesOneAttempt) {
    vy::testing::TempDir dir;
    const std::string path = dir / "lock";
    LockHolder holder(path);
    const auto start = Clock::now();
    // The 200 ms bound is below the 250 ms retry interval, so even one wait between attempts would
    // fail the test.
    EXPECT_THROW(FileLock(path.c_str(), 0), int);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(FileLock, GrantedAfterReleaseCountsSpinsAndLogsTheRelease) {
    vy::testing::TempDir dir;
    const std::string path = dir / "lock";
    auto result = vy::testing::runInChild([&] {
        // The release record has debug severity, so a higher level would filter it out of
        // result.err.
        Logger::init("debug", true);
        LockHolder holder(path);
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            holder.release();
        });
        int spins = -1;
        {
            FileLock lock(path.c_str(), 10);
            spins = lock.spins();
        }
        releaser.join();
        // The count travels through stdout because the child's variables are not visible to the
        // parent. It has no line end, so result.out can be appended to the expected record as it
        // is.
        std::fprintf(stdout, "%d", spins);
        return 0;
    });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const int spins = std::stoi(result.out);
    EXPECT_GE(spins, 2);   // 0, 250, 500 ms failed at least
    EXPECT_LE(spins, 20);  // still about one try per 250 ms
    EXPECT_NE(result.err.find("[debug  ] File lock released, spins = " + result.out), std::string::npos) << result.err;
    EXPECT_TRUE(vy::testing::fileExists(path));  // the lock file stays
}

TEST(FileLock, CreatesTheFileWithTheCreationMaskApplied) {
    vy::testing::TempDir dir;
    const std::string path = dir / "new.lock";
    auto result = vy::testing::runInChild([&] {
        // The expected mode is 0666 & ~027 = 0640. Exit code 1 means a wrong mode, 2 a failed
        // stat.
        umask(027);
        FileLock lock(path.c_str(), 0);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            return 2;
        }
        return (st.st_mode & 0777) == 0640 ? 0 : 1;
    });
    EXPECT_EQ(result.exitCode, 0);
}

TEST(FileLock, UnopenableFileRaisesARuntimeError) {
    vy::testing::TempDir dir;
    try {
        FileLock lock((dir / "missing/lock").c_str(), 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to open lock file");
    }
}

TEST(FileLock, SecondLockInTheSameProcessIsGranted) {
    vy::testing::TempDir dir;
    const std::string path = dir / "lock";
    FileLock first(path.c_str(), 0);
    // A time-out of 0 allows a single attempt, so this grant shows that the lock does not keep two
    // users in one process apart.
    FileLock second(path.c_str(), 0);
    EXPECT_EQ(second.spins(), 0);
}

TEST(ClockUtils, BusyWaitsReturnOnceTheTimeHasPassed) {
    const std::uint64_t zero = 0;
    busyWaitFor(zero);
    // A deadline 1 ms in the past must return too, although the unsigned difference deadline - now
    // would wrap to a huge wait.
    const std::uint64_t past = monotonicNowNs() - 1000000;
    busyWaitUntil(past);

    const std::uint64_t twoMs = 2000000;
    const std::uint64_t start = monotonicNowNs();
    busyWaitFor(twoMs);
    EXPECT_GE(monotonicNowNs() - start, twoMs);

    const std::uint64_t deadline = monotonicNowNs() + twoMs;
    busyWaitUntil(deadline);
    EXPECT_GE(monotonicNowNs(), deadline);
}

TEST(ClockUtils, MonotonicClockMatchesTheSystemClockInNanoseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The reference is read first, so now cannot be smaller if clock and unit agree.
    const std::uint64_t before = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
    const std::uint64_t now = monotonicNowNs();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 1000000000ULL);
    EXPECT_EQ(durationToNs(std::chrono::duration<std::uint64_t, std::nano>(12345)), 12345u);
    EXPECT_EQ(durationToNs(std::chrono::duration<std::int64_t, std::nano>(-12345)), -12345);
}

}  // namespace
}  // namespace vy::scheduler
