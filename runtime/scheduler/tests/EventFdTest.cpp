/*
 * Pins down what a wait on the event descriptor returns: the backlog found on entry, or 0 when the
 * wait had to block first. Further cases cover a second descriptor watched alongside, descriptor
 * numbers beyond the reach of select, failed creation, and ownership across moves. Cases that
 * upset the descriptor table run in a child and report through its exit code. The last test checks
 * the same counting through the interrupt timer.
 */
#include "vy/scheduler/EventFd.h"
#include "vy/scheduler/InterruptTimer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "RtTestSupport.h"
#include "vy/testing/Process.h"

namespace vy::scheduler {
namespace {

// A time-out of 0 makes this a pure check: it neither blocks nor consumes what is pending.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) {
            throw std::runtime_error("pipe");
        }
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        close(r);
        close(w);
    }
};

TEST(EventFd, PendingNotificationsAreCountedInFull) {
    EventFd event;
    for (int i = 0; i < 3; ++i) {
        event.notify();
    }
    // One wait takes the whole backlog of three, so the descriptor must no longer be readable
    // afterwards.
    EXPECT_EQ(event.waitEvent(), 3);
    EXPECT_FALSE(readable(event.fd()));
}

TEST(EventFd, AWaitThatBlockedForOneNotificationReturnsZero) {
    EventFd event;
    EXPECT_EQ(test::waitThenAct([&] { return event.waitEvent(-1); }, [&] { event.notify(); }), 0);
}

TEST(EventFd, SecondDescriptorIsReportedButNeverRead) {
    EventFd event;
    Pipe pipe;
    // Already readable on entry, event not pending: counts as one.
    ASSERT_EQ(write(pipe.w, "x", 1), 1);
    // The byte must still be in the pipe after the wait. It is read by hand below so that the next
    // wait finds nothing ready and really blocks.
    EXPECT_EQ(event.waitEvent(pipe.r), 1);
    EXPECT_TRUE(readable(pipe.r));
    char c;
    ASSERT_EQ(read(pipe.r, &c, 1), 1);

    // Becomes readable while the wait blocks: 0, both left unread.
    EXPECT_EQ(test::waitThenAct([&] { return event.waitEvent(pipe.r); }, [&] { (void)!write(pipe.w, "y", 1); }), 0);
    EXPECT_TRUE(readable(pipe.r));
    EXPECT_FALSE(readable(event.fd()));
}

TEST(EventFd, ClosedSecondDescriptorRaises) {
    EventFd event;
    int fd;
    {
        // The inner scope closes both ends while fd keeps the number. Nothing opens a descriptor
        // before the wait, so the number stays invalid.
        Pipe pipe;
        fd = pipe.r;
    }
    try {
        event.waitEvent(fd);
        FAIL();
    } catch (const std::runtime_error& e) {
        // rfind with position 0 is a prefix test; the system's error text after it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("select failed: ", 0), 0u) << e.what();
    }
}

TEST(EventFd, DescriptorsAbove1023AreWaitedOn) {
    // Exit codes tell the cases apart: 98 and 99 mean the setup failed, 2 to 4 name the check that
    // did, and 0 is success.
    auto result = vy::testing::runInChild([] {
        if (!test::occupyDescriptorsBelow(1100)) {
            return 99;
        }
        EventFd event;
        // An fd_set holds 1024 descriptors, 0 to 1023, so a number below that would prove nothing
        // here.
        if (event.fd() < 1024) {
            return 2;
        }
        event.notify();
        event.notify();
        if (event.waitEvent() != 2) {
            return 3;
        }
        // A second descriptor far above the select limit.
        int fds[2];
        if (pipe(fds) != 0 || dup2(fds[0], 3000) != 3000 || write(fds[1], "z", 1) != 1) {
            return 98;
        }
        // The two earlier notifications are already consumed, so the 1 can only come from the
        // readable descriptor 3000.
        return event.waitEvent(3000) == 1 ? 0 : 4;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(EventFd, FailedCreationRaisesInsteadOfKeepingAnInvalidDescriptor) {
    auto result = vy::testing::runInChild([] {
        // No descriptor left for the eventfd.
        rlimit lim{64, 64};
        // Lowering the limit to 64 makes the table quick to fill, and doing it in the child spares
        // the other tests.
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            return 99;
        }
        std::vector<int> fillers;
        for (int fd; (fd = dup(0)) >= 0;) {
            fillers.push_back(fd);
        }
        // dup also fails when descriptor 0 is not open. Only EMFILE shows that the table is full,
        // as the test needs.
        if (errno != EMFILE) {
            return 98;
        }
        // Keeps the exception beyond its handler, since its text is read only after the fillers
        // are closed.
        std::exception_ptr error;
        try {
            EventFd event;
        } catch (...) {
            error = std::current_exception();
        }
        // Free the table first: the sanitizers need descriptors to inspect objects.
        for (int fd : fillers) {
            close(fd);
        }
        std::string text = "<created>";
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        std::printf("%s", text.c_str());
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("eventfd creation failed: ", 0), 0u) << result.out;
}

TEST(EventFd, MovedHandleOwnsTheDescriptorAndClosesItOnce) {
    int fd;
    {
        EventFd first;
        fd = first.fd();
        EventFd second(std::move(first));
        // The source must give up its number, or both destructors would close the same descriptor.
        EXPECT_EQ(first.fd(), -1);
        EXPECT_EQ(second.fd(), fd);
        first.notify();  // harmless on an empty handle
        EventFd third;
        const int thirdFd = third.fd();
        // Assigning to a handle that already owns a descriptor is the case that could leak: the
        // old one has to be closed before the new one is taken over.
        third = std::move(second);
        EXPECT_EQ(third.fd(), fd);
        // F_GETFD fails on a closed number, which makes it a probe without side effects.
        EXPECT_EQ(fcntl(thirdFd, F_GETFD), -1);  // the replaced descriptor was closed
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(InterruptTimer, StopReleasesABlockedWaitWithZero) {
    InterruptTimer timer;
    EXPECT_EQ(timer.connectionId(), 0);
    timer.start();
    // The wait blocks until stop wakes it, and as with a plain event a blocked wait yields 0.
    EXPECT_EQ(test::waitThenAct([&] { return timer.wait(); }, [&] { timer.stop(); }), 0);
    // Notifications not yet consumed are carried to the next wait.
    timer.event().notify();
    timer.event().notify();
    // Both notifications came before the wait, so it returns at once with 2 although the timer was
    // stopped earlier.
    EXPECT_EQ(timer.wait(), 2);
}

}  // namespace
}  // namespace vy::scheduler
