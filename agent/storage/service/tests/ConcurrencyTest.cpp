// Many threads on one engine: separate streams, one shared stream, and
// closes racing with the operations on the stream they close.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "EngineFixture.h"

namespace agent::persistentstorage::test {
namespace {

constexpr auto kOut = std::ios::out | std::ios::binary;
constexpr int kThreads = 8;

class Concurrency : public EngineTest {
protected:
    // Runs f(t) for t from 0 to 7 at once and returns when all have finished. Each thread gets its
    // own copy of f, so results are shared through reference captures. A failed ASSERT inside f
    // ends only that thread's call.
    template <typename F>
    void onThreads(F f) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back(f, t);
        for (auto& th : threads) th.join();
    }
};

TEST_F(Concurrency, SeparateStreamsKeepEveryByte) {
    onThreads([&](int t) {
        const std::string name = "t" + std::to_string(t);
        boost::uuids::uuid id;
        ASSERT_TRUE(engine->openStream("c", name, kOut | std::ios::in | std::ios::trunc, StorageRoot::User, id, {}));
        std::string expected;
        for (int i = 0; i < 200; ++i) {
            // Thread 3 writes "t3:0;" to "t3:199;", so bytes from another thread's stream or out
            // of order would show in the comparison.
            const std::string record = name + ":" + std::to_string(i) + ";";
            ASSERT_TRUE(engine->write(id, bytes(record)));
            expected += record;
        }
        engine->flush(id);
        // Moves both positions back to the start; without it the read would not begin at the first
        // record.
        ASSERT_EQ(engine->seek(id, 0, std::ios::beg, std::ios::in | std::ios::out), 0);
        EXPECT_EQ(readAll(id), expected);
        EXPECT_TRUE(engine->closeStream(id));
    });
}

TEST_F(Concurrency, WritesOnOneSharedIdAreNeverTorn) {
    const auto reservation = engine->reserveSharedStream("c", "shared", StorageRoot::User, {});
    boost::uuids::uuid id;
    ASSERT_TRUE(engine->openSharedStream(reservation, kOut | std::ios::app, id));
    constexpr int kRecords = 100;
    constexpr std::size_t kRecordSize = 1000;
    onThreads([&](int t) {
        // Each thread fills its records with one letter, 'a' to 'h', so a block holding two
        // letters proves that two writes were mixed.
        const Bytes record(kRecordSize, static_cast<std::uint8_t>('a' + t));
        for (int i = 0; i < kRecords; ++i) {
            ASSERT_TRUE(engine->write(id, record));
            // Flushes at every tenth record and mode queries at every twenty-fifth put other
            // operations between the writes.
            if (i % 10 == 0) engine->flush(id);
            if (i % 25 == 0) (void)engine->getSharedStreamMode(reservation);
        }
    });
    ASSERT_TRUE(engine->closeStream(id));
    const std::string content = vy::testing::readFile(user + "/c/shared");
    // 8 threads * 100 records * 1000 bytes gives 800000; a lost or repeated write changes the
    // size.
    ASSERT_EQ(content.size(), kThreads * kRecords * kRecordSize);
    std::vector<int> perThread(kThreads);
    for (std::size_t off = 0; off < content.size(); off += kRecordSize) {
        // The first byte of a block says whose record it is, and the other 999 must match it.
        // Blocks may come in any order across threads.
        const char c = content[off];
        ASSERT_EQ(content.substr(off, kRecordSize), std::string(kRecordSize, c)) << "torn record at " << off;
        ++perThread[c - 'a'];
    }
    for (int n : perThread) EXPECT_EQ(n, kRecords);
}

TEST_F(Concurrency, ClosesRacingWithOperationsNeverTouchAClosedStream) {
    std::atomic<bool> stop{false};
    std::vector<boost::uuids::uuid> ids(64);
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = open("r", "f" + std::to_string(i), kOut | std::ios::in | std::ios::trunc);
    std::thread closer([&] {
        for (const auto& id : ids) {
            // This thread alone closes the streams, so each close must succeed whatever the others
            // are doing.
            EXPECT_TRUE(engine->closeStream(id));
            std::this_thread::yield();
        }
        stop = true;
    });
    onThreads([&](int t) {
        Bytes data;
        // Threads start at different streams and wrap from 63 to 0 until the last close. Results
        // are ignored, since each depends on whether the stream was closed first.
        for (std::size_t i = static_cast<std::size_t>(t); !stop; i = (i + 1) % ids.size()) {
            (void)engine->write(ids[i], bytes("abc"));
            (void)engine->seek(ids[i], 0, std::ios::beg, std::ios::in);
            (void)engine->read(ids[i], 3, data);
            engine->flush(ids[i]);
        }
    });
    closer.join();
    // A second close must report false, which shows that no racing operation brought an id back.
    for (const auto& id : ids) EXPECT_FALSE(engine->closeStream(id));
}

TEST_F(Concurrency, OpensOfOneClientAtOnceStayWithinItsBoundAndClosingItRacesSafely) {
    constexpr std::uint32_t kClient = 300;
    constexpr std::size_t kBound = PersistentStorageServiceImpl::kMaxStreamsPerClient;
    std::mutex mutex;
    std::vector<boost::uuids::uuid> opened;
    onThreads([&](int t) {
        // 8 threads make 10 attempts each, so the test needs a bound of at most 80 to fill it.
        for (int i = 0; i < 10; ++i) {
            boost::uuids::uuid id;
            if (engine->openStream("b", std::to_string(t) + "-" + std::to_string(i),
                                   kOut | std::ios::in | std::ios::trunc, StorageRoot::User, id, {}, kClient)) {
                // Protects the vector only; the engine call above runs outside the lock so that
                // opens truly overlap. Later reads need no lock because the threads have been
                // joined.
                std::lock_guard<std::mutex> lock(mutex);
                opened.push_back(id);
            }
        }
    });
    ASSERT_EQ(opened.size(), kBound);
    EXPECT_EQ(engine->openStreamCount(kClient), kBound);

    std::atomic<bool> gone{false};
    std::thread closer([&] {
        engine->closeClient(kClient);
        // Set after closeClient returns, so the operations keep running for the whole of the
        // close.
        gone = true;
    });
    onThreads([&](int t) {
        Bytes data;
        for (std::size_t i = static_cast<std::size_t>(t); !gone; i = (i + 1) % opened.size()) {
            (void)engine->write(opened[i], bytes("abc"));
            (void)engine->read(opened[i], 3, data);
        }
    });
    closer.join();
    EXPECT_EQ(engine->openStreamCount(kClient), 0u);
    for (const auto& id : opened) EXPECT_FALSE(engine->closeStream(id));
}

}  // namespace
}  // namespace agent::persistentstorage::test
