/*
 * Checks the bounded queue between the threads that log and the sink that writes. Records are
 * enqueued, a drain task hands everything pending to the sink as one batch, and a recording sink
 * keeps the batches for comparison. The first half replaces the worker with a task queue run by
 * hand, which makes batches and losses exact; the second half uses the real worker to check flush,
 * shutdown and a stalled sink.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "settings/synclog/SettingsSyncLogWriterQueue.h"
#include "vy/testing/Gate.h"

namespace settings::synclog::test {
namespace {

Record numbered(int n) {
    Record r;
    r.time = recordTimeNow();
    r.function = SyncFunction::SetSyncedSettings;
    r.result = SyncResult::Ok;
    r.detail = std::to_string(n);
    return r;
}

// What a sink received: one entry per batch, details in order.
struct Batches {
    // Guards both lists, because the worker appends while the test reads.
    std::mutex mutex;
    std::vector<std::vector<std::string>> batches;
    // Has one entry per batch, at the same index as the batch.
    std::vector<std::thread::id> threads;

    std::vector<std::vector<std::string>> all() {
        std::lock_guard lock(mutex);
        return batches;
    }
};

// Copies out the details and marks the queue's own loss reports with "notice", so they cannot be
// mistaken for ordinary records.
class RecordingSink : public IRecordSink {
public:
    explicit RecordingSink(std::shared_ptr<Batches> out, std::function<void()> before = {})
        : out_(std::move(out)), before_(std::move(before)) {}
    void writeBatch(std::deque<Record>& batch) override {
        // Runs before the lock is taken, so a hook that blocks here does not stop the test from
        // reading the batches so far.
        if (before_) before_();
        std::vector<std::string> details;
        for (const Record& r : batch)
            details.push_back(r.function == SyncFunction::Logger ? "notice " + r.detail : r.detail);
        std::lock_guard lock(out_->mutex);
        out_->batches.push_back(std::move(details));
        out_->threads.push_back(std::this_thread::get_id());
    }

private:
    std::shared_ptr<Batches> out_;
    std::function<void()> before_;
};

// Holds posted tasks until the test runs them, so drains happen exactly when
// the test says.
struct HeldTasks {
    std::vector<ITaskQueue::Task> tasks;
    bool stopped = false;
    bool failPosts = false;
    bool failStop = false;
    // Takes the list away before running it, so a task posted meanwhile waits for the next call.
    void runAll() {
        auto now = std::move(tasks);
        tasks.clear();
        for (auto& t : now) t();
    }
};

class HeldTaskQueue : public ITaskQueue {
public:
    explicit HeldTaskQueue(std::shared_ptr<HeldTasks> held) : held_(std::move(held)) {}
    void post(Task task) override {
        // A post after stop fails with an exception, and failPosts causes the same failure while
        // the queue is still running.
        if (held_->stopped || held_->failPosts) throw std::runtime_error("OrderedWorkQueue already terminated");
        held_->tasks.push_back(std::move(task));
    }
    void stop(bool) override {
        if (held_->failStop) throw std::runtime_error("OrderedWorkQueue already being terminated");
        held_->stopped = true;
        // Waiting tasks are discarded, so what they would have drained must be written by shutdown
        // itself.
        held_->tasks.clear();
    }

private:
    std::shared_ptr<HeldTasks> held_;
};

// The sink's hook keeps a pointer to this object, so it must stay where it was built. The queue is
// declared last: it is built after the parts it uses and destroyed before them.
struct HeldQueue {
    std::shared_ptr<Batches> out = std::make_shared<Batches>();
    std::shared_ptr<HeldTasks> held = std::make_shared<HeldTasks>();
    std::vector<bool> stoppedAtBatch;
    std::unique_ptr<SettingsSyncLogWriterQueue> queue;
    explicit HeldQueue(std::size_t bound)
        : queue(std::make_unique<SettingsSyncLogWriterQueue>(
              bound, std::make_unique<RecordingSink>(out, [this] { stoppedAtBatch.push_back(held->stopped); }),
              std::make_unique<HeldTaskQueue>(held))) {}
};

using Lines = std::vector<std::vector<std::string>>;

TEST(WriterQueue, FullQueueDropsTheOldestAndReportsTheLossAheadOfTheNextBatch) {
    HeldQueue q(3);
    // With room for three, records 4 and 5 push out 1 and 2, which gives the notice dropped=2
    // ahead of 3, 4 and 5.
    for (int i = 1; i <= 5; ++i) q.queue->enqueue(numbered(i));
    ASSERT_EQ(q.held->tasks.size(), 1u) << "one drain task for the whole burst";
    q.held->runAll();
    EXPECT_EQ(q.out->all(), (Lines{{"notice dropped=2", "3", "4", "5"}}));

    q.queue->enqueue(numbered(6));
    q.held->runAll();
    EXPECT_EQ(q.out->all().back(), (std::vector<std::string>{"6"})) << "the count starts again after a drain";
}

TEST(WriterQueue, BoundOfZeroHoldsOneRecord) {
    // A bound of zero is treated as one: record 2 replaces record 1 instead of being refused.
    HeldQueue q(0);
    q.queue->enqueue(numbered(1));
    q.queue->enqueue(numbered(2));
    q.held->runAll();
    EXPECT_EQ(q.out->all(), (Lines{{"notice dropped=1", "2"}}));
}

TEST(WriterQueue, AFailedPostKeepsTheRecordForTheNextDrain) {
    HeldQueue q(10);
    q.held->failPosts = true;
    // The record stays queued although no task was posted. The queue must not believe a drain is
    // on its way, or the next enqueue would post none and both records would be stuck.
    q.queue->enqueue(numbered(1));
    q.held->failPosts = false;
    q.queue->enqueue(numbered(2));
    ASSERT_EQ(q.held->tasks.size(), 1u);
    q.held->runAll();
    EXPECT_EQ(q.out->all(), (Lines{{"1", "2"}}));
}

TEST(WriterQueue, ShutdownWritesWhatIsPendingOnTheCallerThenDiscards) {
    HeldQueue q(3);
    for (int i = 1; i <= 4; ++i) q.queue->enqueue(numbered(i));
    q.queue->shutdown();
    EXPECT_TRUE(q.held->stopped);
    EXPECT_TRUE(q.held->tasks.empty()) << "queued drains are dropped, not run";
    EXPECT_EQ(q.out->all(), (Lines{{"notice dropped=1", "2", "3", "4"}}));
    // The final drain runs on the thread that called shutdown.
    EXPECT_EQ(q.out->threads.at(0), std::this_thread::get_id());
    EXPECT_TRUE(q.stoppedAtBatch.at(0)) << "the worker was stopped before the final drain";

    q.queue->enqueue(numbered(5));
    q.queue->flush();
    q.queue->shutdown();
    // The destructor must not drain a second time either.
    q.queue.reset();
    EXPECT_EQ(q.out->all().size(), 1u) << "after shutdown nothing is written, counted or drained again";
}

TEST(WriterQueue, AFailedStopEndsShutdownWithoutADrain) {
    HeldQueue q(3);
    q.queue->enqueue(numbered(1));
    // If stopping fails, shutdown does not drain on the caller's thread, so the record is given
    // up.
    q.held->failStop = true;
    q.queue->shutdown();
    q.queue.reset();
    EXPECT_TRUE(q.out->all().empty());
}

// On the real worker from here on.
struct WorkerQueue {
    std::shared_ptr<Batches> out = std::make_shared<Batches>();
    std::unique_ptr<SettingsSyncLogWriterQueue> queue;
    explicit WorkerQueue(std::size_t bound, std::function<void()> before = {})
        : queue(std::make_unique<SettingsSyncLogWriterQueue>(
              bound, std::make_unique<RecordingSink>(out, std::move(before)))) {}
};

// The real worker may split records into batches in many ways, so these tests compare the joined
// order alone.
std::vector<std::string> flatten(const Lines& batches) {
    std::vector<std::string> all;
    for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST(WriterQueue, FlushReturnsOnceEverythingBeforeItIsWritten) {
    WorkerQueue q(100);
    for (int i = 1; i <= 50; ++i) q.queue->enqueue(numbered(i));
    q.queue->flush();
    std::vector<std::string> expected;
    for (int i = 1; i <= 50; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(flatten(q.out->all()), expected);
    // Here the worker wrote the records, not the thread that flushed.
    EXPECT_NE(q.out->threads.at(0), std::this_thread::get_id());
}

TEST(WriterQueue, ShutdownLosesNothingThatWasEnqueuedBeforeIt) {
    // Repeated because the worker may be idle, draining or not yet started when shutdown arrives.
    for (int round = 0; round < 20; ++round) {
        WorkerQueue q(1000);
        for (int i = 1; i <= 100; ++i) q.queue->enqueue(numbered(i));
        q.queue->shutdown();
        q.queue->enqueue(numbered(101));
        q.queue.reset();
        const auto all = flatten(q.out->all());
        ASSERT_EQ(all.size(), 100u);
        EXPECT_EQ(all.back(), "100");
    }
}

TEST(WriterQueue, FlushGivesUpAfterItsBoundBehindAStalledSink) {
    // Declared before the queue, so it outlives the worker that waits at it.
    vy::testing::Gate gate;
    WorkerQueue q(100, [&] { gate.pass(); });
    q.queue->enqueue(numbered(1));
    // Makes sure the worker already holds record 1, so that record 2 has to wait behind it.
    gate.awaitWaiters(1);
    q.queue->enqueue(numbered(2));
    const auto start = std::chrono::steady_clock::now();
    q.queue->flush();
    const auto waited = std::chrono::steady_clock::now() - start;
    // Flush gives up after about two seconds; the upper limit leaves a second for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(2000));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(q.out->all().size(), 0u);
    gate.open();
    // Giving up loses nothing: once the gate is open, both records arrive in order.
    q.queue->flush();
    EXPECT_EQ(flatten(q.out->all()), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace settings::synclog::test
