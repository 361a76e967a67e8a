/*
 * Runs a scheduler against tasks that write numbers into a shared journal, then compares the
 * journal with the order or the set expected. The tasks run while the test thread sleeps in the
 * journal's wait, so the journal's mutex and condition variable carry the results from one thread
 * to the other. The tests cover order by due time, ties, shutdown, throwing tasks and scheduling
 * from several threads.
 */
#include "ExchangeHousekeeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using Clock = ExchangeHousekeeper::Clock;

// What the tasks did, in order, and a wait for a number of entries.
class Journal {
public:
    // The task keeps a pointer to this journal, so the journal must outlive the keeper. The tests
    // declare it first, which makes it the last to be destroyed.
    ExchangeHousekeeper::Task note(int value) {
        return [this, value] {
            std::lock_guard<std::mutex> lock(mutex_);
            values_.push_back(value);
            changed_.notify_all();
        };
    }
    // Returns whatever is there after 10 s at the latest, so a missing task shows as a short
    // vector in the comparison and not as a hang.
    std::vector<int> waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return values_.size() >= n; });
        return values_;
    }
    std::vector<int> now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> values_;
};

TEST(ExchangeHousekeeper, RunsTasksByDueTimeAndTheLatestPushedOfATieFirst) {
    Journal journal;
    ExchangeHousekeeper keeper;
    // The 200 ms lead lets all four tasks be queued before the first is due. 7 and 71 tie at base
    // + 20 ms, and 71, pushed last, comes first.
    const auto base = Clock::now() + 200ms;
    keeper.schedule(journal.note(10), base + 30ms);
    keeper.schedule(journal.note(5), base);
    keeper.schedule(journal.note(7), base + 20ms);
    keeper.schedule(journal.note(71), base + 20ms);
    EXPECT_EQ(journal.waitFor(4), (std::vector<int>{5, 71, 7, 10}));
}

TEST(ExchangeHousekeeper, AnEarlierTaskScheduledDuringAWaitRunsFirst) {
    Journal journal;
    ExchangeHousekeeper keeper;
    keeper.schedule(journal.note(2), Clock::now() + 10s);
    keeper.schedule(journal.note(1), Clock::now() + 10ms);
    EXPECT_EQ(journal.waitFor(1), (std::vector<int>{1}));
}

TEST(ExchangeHousekeeper, ShutdownDropsFutureTasksAndLaterSchedules) {
    Journal journal;
    const auto start = Clock::now();
    {
        ExchangeHousekeeper keeper;
        keeper.schedule(journal.note(1), Clock::now() + 10s);
        keeper.shutdown();
        keeper.schedule(journal.note(2), Clock::now());
        keeper.shutdown();
    }
    // Half of the pending task's 10 s delay: a shutdown or destructor that waited for that task
    // would exceed it.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(journal.now().empty());
}

TEST(ExchangeHousekeeper, ATaskThatThrowsDoesNotStopLaterTasks) {
    Journal journal;
    ExchangeHousekeeper keeper;
    keeper.schedule([] { throw std::runtime_error("task failed"); }, Clock::now());
    // An int is no std::exception, so a handler for that type alone would not stop this one.
    keeper.schedule([] { throw 42; }, Clock::now() + 1ms);
    keeper.schedule(journal.note(3), Clock::now() + 5ms);
    EXPECT_EQ(journal.waitFor(1), (std::vector<int>{3}));
}

TEST(ExchangeHousekeeper, TasksDueAlreadyRunAtOnce) {
    Journal journal;
    ExchangeHousekeeper keeper;
    keeper.schedule(journal.note(1), Clock::now() - 1h);
    EXPECT_EQ(journal.waitFor(1), (std::vector<int>{1}));
}

TEST(ExchangeHousekeeper, ManyThreadsScheduleAndEveryTaskRunsOnce) {
    Journal journal;
    ExchangeHousekeeper keeper;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The values are distinct by construction, thread 3 for instance noting 3000 to 3249,
            // so a repeated value means a task that ran twice.
            for (int i = 0; i < 250; ++i) keeper.schedule(journal.note(t * 1000 + i), Clock::now() + 1ms * (i % 5));
        });
    for (auto& th : threads) th.join();
    auto values = journal.waitFor(1000);
    ASSERT_EQ(values.size(), 1000u);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace
}  // namespace agent::nanomsgexchange::test
