// Streams and reservations bound to the client that asked for them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"

namespace agent::persistentstorage::test {
namespace {

constexpr auto kOut = std::ios::out | std::ios::binary;
// Read from the engine, so the tests follow the bound if it changes.
constexpr std::size_t kBound = PersistentStorageServiceImpl::kMaxStreamsPerClient;
using Client = PersistentStorageServiceImpl::Client;

// Streams opened through openFor carry the client they are given, while the base fixture's open
// names none. The tests rely on that difference.
class Clients : public EngineTest {
protected:
    bool openFor(const Client& client, const std::string& path, boost::uuids::uuid& id) {
        return engine->openStream("c", path, kOut, StorageRoot::User, id, std::nullopt, client);
    }
    // Opens count streams for client, each on a file of its own; fails the test otherwise.
    std::vector<boost::uuids::uuid> fill(const Client& client, std::size_t count, const std::string& prefix) {
        std::vector<boost::uuids::uuid> ids(count);
        // A failed open is recorded without ending the loop, so one run names every file that
        // could not be opened.
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_TRUE(openFor(client, prefix + std::to_string(i), ids[i])) << prefix << i;
        return ids;
    }
    // Counts for the whole test process, including files the test itself opened, so it is only
    // meaningful compared with an earlier count.
    std::size_t descriptors() const { return vy::testing::proc::openDescriptors(::getpid()).size(); }
};

TEST_F(Clients, AnOpenPastTheBoundIsRefusedForThatClientOnly) {
    const auto held = fill(7u, kBound, "a");
    EXPECT_EQ(engine->openStreamCount(7), kBound);
    boost::uuids::uuid id;
    EXPECT_FALSE(openFor(7u, "over", id));
    EXPECT_TRUE(id.is_nil());
    // Reserving names no client here. The open on the reservation, made for client 7, is what
    // meets the bound.
    const auto reservation = engine->reserveSharedStream("c", "shared", StorageRoot::User, {});
    id = {};
    EXPECT_FALSE(engine->openSharedStream(reservation, kOut, id, 7u));
    EXPECT_TRUE(id.is_nil());

    struct Case {
        const char* name;
        Client client;
    };
    for (const auto& c : std::vector<Case>{{"another client", 8u}, {"no client", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(openFor(c.client, "other", id));
        EXPECT_TRUE(engine->closeStream(id));
    }
    // A closed stream makes room again.
    EXPECT_TRUE(engine->closeStream(held[0]));
    // One close frees one place: the count goes from kBound to kBound - 1, this open brings it
    // back to kBound, and the next is refused.
    EXPECT_TRUE(openFor(7u, "again", id));
    EXPECT_FALSE(openFor(7u, "over", id));
}

TEST_F(Clients, InProcessCallsAreNotCounted) {
    for (std::size_t i = 0; i < kBound + 3; ++i) open("c", "p" + std::to_string(i), kOut);
    // Guards against a missing client being booked under id 0.
    EXPECT_EQ(engine->openStreamCount(0), 0u);
}

TEST_F(Clients, ClosingAClientClosesItsStreamsAndFreesItsReservations) {
    const std::size_t before = descriptors();
    const auto gone = fill(7u, 5, "gone");
    const auto kept = fill(8u, 2, "kept");
    const auto mine = open("c", "mine", kOut);
    const auto goneReservation = engine->reserveSharedStream("c", "g", StorageRoot::User, {}, 7u);
    const auto keptReservation = engine->reserveSharedStream("c", "k", StorageRoot::User, {}, 8u);
    // A stream another client opened on the dead client's reservation is the other's.
    boost::uuids::uuid onGone;
    ASSERT_TRUE(engine->openSharedStream(goneReservation, kOut, onGone, 8u));
    ASSERT_TRUE(engine->write(gone[0], bytes("half")));

    engine->closeClient(7);

    EXPECT_EQ(engine->openStreamCount(7), 0u);
    // The two kept streams plus onGone, which counts for client 8 although client 7 made the
    // reservation.
    EXPECT_EQ(engine->openStreamCount(8), 3u);
    for (const auto& id : gone) EXPECT_FALSE(engine->write(id, bytes("x")));
    // The test never flushed this stream, so closing the client must have written its buffered
    // bytes out.
    EXPECT_EQ(vy::testing::readFile(user + "/c/gone0"), "half");
    for (const auto& id : kept) EXPECT_TRUE(engine->write(id, bytes("x")));
    EXPECT_TRUE(engine->write(mine, bytes("x")));
    EXPECT_TRUE(engine->write(onGone, bytes("x")));
    // The reservation is gone even though onGone, opened from it, still accepts writes.
    EXPECT_EQ(engine->getSharedStreamMode(goneReservation), std::make_pair(false, false));
    EXPECT_EQ(engine->getSharedStreamMode(keptReservation), std::make_pair(true, true));
    // Two kept streams, mine and onGone remain, so the count is before + 4; the five streams of
    // client 7 must have returned their descriptors.
    EXPECT_EQ(descriptors(), before + kept.size() + 2);
    // The bound starts over for the client's id.
    fill(7u, kBound, "new");
    engine->closeClient(99);  // a client with nothing
}

TEST_F(Clients, ClosingAClientDoesNotWaitForAReadThatBlocksAndItsStreamClosesWhenTheReadEnds) {
    std::filesystem::create_directories(user + "/c");
    const std::string pipe = user + "/c/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Holding a write end also makes the engine's read of the empty pipe block instead of
    // reporting end of file.
    const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);  // lets the engine's open return
    ASSERT_GE(writer, 0);
    boost::uuids::uuid id;
    ASSERT_TRUE(
        engine->openStream("c", "pipe", std::ios::in | std::ios::binary, StorageRoot::User, id, std::nullopt, 7u));
    const std::size_t withStream = descriptors();
    // Stays 0 until the reader thread has stored its id, which the wait below checks before
    // looking the thread up.
    std::atomic<pid_t> readerTid{0};
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        Bytes data;
        (void)engine->read(id, 4, data);
    });
    // wchan names the kernel function a thread sleeps in. Finding pipe_read there shows that the
    // read is really waiting, where a flag set before the call would only show that it was about
    // to start.
    const bool blocked = vy::testing::waitFor([&] {
        return readerTid != 0 && vy::testing::proc::file(readerTid, "wchan").find("pipe_read") != std::string::npos;
    });
    // Runs on its own thread so that a closeClient that hangs shows up as a timeout instead of
    // stopping the test.
    auto closing = std::async(std::launch::async, [&] { engine->closeClient(7); });
    const bool returned = closing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Supplies the four bytes the read asked for. The expectations come after the joins, so a
    // failed one cannot leave the reader blocked.
    ASSERT_EQ(::write(writer, "done", 4), 4);
    reader.join();
    closing.wait();
    EXPECT_TRUE(blocked) << "the read never blocked";
    EXPECT_TRUE(returned) << "closeClient waited for the blocked read";
    EXPECT_EQ(engine->openStreamCount(7), 0u);
    // The writer descriptor is still open here, so the single missing one is the engine's end of
    // the pipe.
    EXPECT_EQ(descriptors(), withStream - 1);
    ::close(writer);
}

}  // namespace
}  // namespace agent::persistentstorage::test
