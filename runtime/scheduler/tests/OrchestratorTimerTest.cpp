/*
 * Checks how a task waits for its release over an eventfd whose number comes from an environment
 * variable. The channel adds up signals in the descriptor's counter, and one wait takes the whole
 * count; the timer on top turns that into a plain zero for each release. Ownership is part of the
 * contract: a channel opened from the environment leaves its descriptor open, while an owning one
 * closes it exactly once, even after moves.
 */
#include "vy/scheduler/silsim/EventfdSyncChannel.h"
#include "vy/scheduler/silsim/OrchestratorTimer.h"
#include "vy/scheduler/silsim/SyncChannel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RtTestSupport.h"
#include "vy/testing/TempDir.h"

namespace vy::scheduler::silsim {
namespace {

using test::errorText;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Polls with a zero timeout first, because a read of an empty blocking eventfd would hang. The
// read also resets the counter, so a second call returns 0 unless something was written in
// between.
std::uint64_t counterOf(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) {
        return 0;
    }
    std::uint64_t value = 0;
    (void)!::read(fd, &value, sizeof value);
    return value;
}

TEST(GoChannel, IsOpenedFromTheTasksVariableAndLeavesTheDescriptorOpen) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    vy::testing::ScopedEnv env("SILSIM_GO_FD_12", std::to_string(fd));
    {
        auto channel = openGoChannel(12);
        EXPECT_EQ(channel->fd(), fd);
        EXPECT_FALSE(dynamic_cast<EventfdSyncChannel&>(*channel).owns());
        channel->signal();
        channel->signal();
        EXPECT_EQ(channel->wait(), 2u);
    }
    EXPECT_TRUE(isOpen(fd));  // the orchestrator's descriptor
    close(fd);
}

TEST(GoChannel, MissingOrMalformedVariableNamesTheVariable) {
    vy::testing::ScopedEnv unset("SILSIM_GO_FD_7", std::nullopt);
    EXPECT_EQ(errorText([] { openGoChannel(7); }), "Orchestrated mode requires environment variable SILSIM_GO_FD_7");

    // Keeps the number of a descriptor that is already closed: well-formed text that must still be
    // refused.
    int closedFd;
    {
        const int fd = eventfd(0, 0);
        closedFd = fd;
        close(fd);
    }
    // The last but one value is one above the largest 32-bit int; the last parses correctly but
    // names no open descriptor.
    for (const std::string& value : std::vector<std::string>{"", "abc", "12abc", "-1", " 5", "+5", "99999999999",
                                                             "2147483648", std::to_string(closedFd)}) {
        vy::testing::ScopedEnv env("SILSIM_GO_FD_7", value);
        const std::string text = errorText([] { openGoChannel(7); });
        EXPECT_NE(text.find("SILSIM_GO_FD_7"), std::string::npos) << "value '" << value << "': " << text;
        EXPECT_NE(text, "<nothing raised>") << value;
    }
}

TEST(EventfdSyncChannel, OwnedDescriptorIsClosedOnceAndMovesWithTheChannel) {
    const int a = eventfd(0, EFD_NONBLOCK);
    const int b = eventfd(0, EFD_NONBLOCK);
    {
        EventfdSyncChannel first(a, true);
        EventfdSyncChannel moved(std::move(first));
        EXPECT_EQ(first.fd(), -1);
        EXPECT_FALSE(first.owns());
        EXPECT_EQ(moved.fd(), a);

        EventfdSyncChannel other(b, true);
        other = std::move(moved);  // closes b, takes a
        EXPECT_FALSE(isOpen(b));
        EXPECT_EQ(other.fd(), a);
        // A move onto itself must neither close the descriptor nor lose it.
        other = std::move(other);
        EXPECT_EQ(other.fd(), a);
        EXPECT_TRUE(isOpen(a));
    }
    EXPECT_FALSE(isOpen(a));
}

TEST(EventfdSyncChannel, WaitReturnsTheSignalsSinceTheLastWait) {
    EventfdSyncChannel channel(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), true);
    for (int i = 0; i < 3; ++i) {
        channel.signal();
    }
    EXPECT_EQ(channel.wait(), 3u);
    // The wait before took all three signals, so this one blocks until the new signal and returns
    // 1, not 4.
    EXPECT_EQ(test::waitThenAct([&] { return static_cast<int>(channel.wait()); }, [&] { channel.signal(); }), 1);
}

TEST(EventfdSyncChannel, BrokenDescriptorEndsTheWaitWithAnError) {
    // A pipe whose writer has gone reports a hang-up and is never readable.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    EventfdSyncChannel hungUp(fds[0], true);
    EXPECT_EQ(errorText([&] { hungUp.wait(); }).rfind("eventfd poll failed: ", 0), 0u);

    // Descriptor 1048576 is expected not to be open. The channel does not own it, so its
    // destructor leaves the number alone.
    EventfdSyncChannel closed(1 << 20, false);
    EXPECT_EQ(errorText([&] { closed.wait(); }).rfind("eventfd poll failed: ", 0), 0u);
    EXPECT_EQ(errorText([&] { closed.signal(); }).rfind("eventfd signal failed: ", 0), 0u);
}

TEST(OrchestratorTimer, WaitReturnsZeroAfterASignalAndAfterStop) {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // A duplicate shares the counter with the timer's descriptor, so the test can write and
    // inspect it although the timer owns the other one. It needs its own close.
    const int peek = dup(fd);
    OrchestratorTimer timer(std::make_unique<EventfdSyncChannel>(fd, true));
    timer.start();

    // The orchestrator releases one step (its count is dropped).
    const std::uint64_t one = 1;
    ASSERT_EQ(write(peek, &one, sizeof one), 8);
    ASSERT_EQ(write(peek, &one, sizeof one), 8);
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_EQ(counterOf(peek), 0u);

    // Stop from another thread releases a blocked wait.
    EXPECT_EQ(test::waitThenAct([&] { return timer.wait(); }, [&] { timer.stop(); }), 0);

    // Once stopped, waits return at once without touching the channel.
    ASSERT_EQ(write(peek, &one, sizeof one), 8);
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_EQ(timer.wait(), 0);
    // The write made after the stop is still there, so neither wait has read the channel.
    EXPECT_EQ(counterOf(peek), 1u);
    close(peek);
}

}  // namespace
}  // namespace vy::scheduler::silsim
