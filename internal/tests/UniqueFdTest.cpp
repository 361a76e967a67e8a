/*
 * Tests descriptor ownership by asking the kernel whether a number is still open, besides asking
 * the owner. The descriptors are real ones, from /dev/null or a pipe. The case that runs out of
 * descriptors lowers a process-wide limit, so it runs in a child and reports through its exit code
 * and output.
 */
#include "vy/internal/UniqueFd.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <utility>

#include "vy/testing/Process.h"

using vy::internal::openPipe;
using vy::internal::Pipe;
using vy::internal::UniqueFd;

namespace {

// F_GETFD only reads the descriptor's flags, and fails on a closed number. The answer goes stale
// once a later open reuses that number.
bool isOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

TEST(UniqueFd, ClosesWhatItHoldsOnceOnEveryWayOut) {
    int fd = openNull();
    ASSERT_GE(fd, 0);
    { UniqueFd owner(fd); }
    EXPECT_FALSE(isOpen(fd));

    UniqueFd first(openNull());
    const int held = first.get();
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), held);
    EXPECT_TRUE(isOpen(held));

    UniqueFd third(openNull());
    const int replaced = third.get();
    third = std::move(second);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(third.get(), held);
    third = std::move(third);
    EXPECT_TRUE(isOpen(held)) << "self-move closed the descriptor";

    third.reset();
    EXPECT_FALSE(isOpen(held));
    EXPECT_FALSE(third);
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOverAndResetToItselfKeepsIt) {
    UniqueFd owner(openNull());
    const int fd = owner.get();
    owner.reset(fd);
    EXPECT_TRUE(isOpen(fd));
    const int released = owner.release();
    EXPECT_EQ(released, fd);
    EXPECT_FALSE(owner);
    // The owner holds -1 by now, so this closes nothing and the released descriptor is left for
    // the test to close.
    owner.reset();
    EXPECT_TRUE(isOpen(fd));
    ::close(released);
}

TEST(OpenPipe, GivesConnectedEndsAndLeavesNothingOnFailure) {
    Pipe pipe;
    ASSERT_EQ(openPipe(pipe), 0);
    ASSERT_EQ(::write(pipe.writeEnd.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pipe.readEnd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(::fcntl(pipe.readEnd.get(), F_GETFD) & FD_CLOEXEC);

    // With no descriptor left, pipe2 fails; the old ends are closed, not leaked.
    auto r = vy::testing::runInChild([]() -> int {
        Pipe p;
        if (openPipe(p) != 0) return 10;
        const int oldRead = p.readEnd.get();
        // The limit is one above the highest number that may be given out. The read end took the
        // lowest free number, so if oldRead is 5, 0 to 4 are in use and 5 upwards is barred.
        rlimit none{static_cast<rlim_t>(oldRead), static_cast<rlim_t>(oldRead)};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 11;
        const int err = openPipe(p);
        if (err != EMFILE) {
            std::printf("openPipe gave %s\n", std::strerror(err));
            return 12;
        }
        if (p.readEnd || p.writeEnd || isOpen(oldRead)) {
            std::printf("a failed openPipe left descriptors behind\n");
            return 13;
        }
        return 0;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
}
