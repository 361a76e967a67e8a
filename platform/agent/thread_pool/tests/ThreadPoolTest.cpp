/*
 * Exercises the pool with real threads: the limit under load, order within an instance, a limit
 * raised while tasks wait, and the draining destructor. Tasks report through atomics or data under
 * a mutex, and the tests poll these with waitUntil before they check. Whatever a task captures by
 * reference must outlive the pool, hence the inner scopes and the order of the locals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace foundation::concurrent::threadpool::test {
namespace {

// Counts tasks running at once and remembers the peak.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    std::atomic<int> done{0};
    void run() {
        int n = ++now;
        int p = peak.load();
        // A failed exchange reloads p, so the loop ends once the peak is raised here or another
        // thread has stored one at least as high.
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --now;
        // Counted last, so a full done count means that each task has already left now.
        ++done;
    }
};

// Returns silently after ten seconds; the expectation after the call is what fails then.
void waitUntil(const std::function<bool()>& pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ThreadPool, LimitOfFiveHoldsUnderLoadFromManyPosters) {
    auto id = boost::uuids::random_generator()();
    Concurrency c;
    {
        // More workers than the limit, so the limit and not the worker count sets the peak.
        ThreadPool pool(12);
        pool.setConcurrencyLimit(id, 5);
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < 50; ++i) pool.post(id, [&] { c.run(); });
            });
        for (auto& t : posters) t.join();
        waitUntil([&] { return c.done == 200; });
    }
    EXPECT_EQ(c.done, 200);
    // Exactly 5: a higher peak breaks the limit, a lower one means that slots stayed unused.
    EXPECT_EQ(c.peak, 5);
}

TEST(ThreadPool, AnInstanceRunsOneTaskAtATimeInOrderUntilTheLimitIsLifted) {
    auto id = boost::uuids::random_generator()();
    std::mutex m;
    std::vector<int> order;
    Concurrency c;
    Concurrency free;
    ThreadPool pool(6);  // after what its tasks use, so it drains first
    EXPECT_EQ(pool.concurrencyLimit(id), 1u);
    for (int i = 0; i < 20; ++i)
        pool.post(id, [&, i] {
            {
                std::lock_guard<std::mutex> lock(m);
                order.push_back(i);
            }
            c.run();
        });
    waitUntil([&] { return c.done == 20; });
    EXPECT_EQ(c.peak, 1);
    // at throws if fewer than 20 tasks ran, where an index would read past the end.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order.at(i), i);

    pool.removeConcurrencyLimitFor(id);
    EXPECT_EQ(pool.concurrencyLimit(id), 0u);
    for (int i = 0; i < 30; ++i) pool.post(id, [&] { free.run(); });
    waitUntil([&] { return free.done == 30; });
    EXPECT_GT(free.peak, 1);
}

TEST(ThreadPool, RaisingTheLimitStartsHeldBackTasks) {
    auto id = boost::uuids::random_generator()();
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> started{0};
    ThreadPool pool(4);  // after what its tasks use, so it drains first
    for (int i = 0; i < 3; ++i)
        pool.post(id, [&] {
            ++started;
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
        });
    waitUntil([&] { return started == 1; });
    EXPECT_EQ(started, 1);
    // The first task still blocks on cv and keeps its slot, so only the raised limit can start the
    // other two: running goes from 1 to 3.
    pool.setConcurrencyLimit(id, 3);
    waitUntil([&] { return started == 3; });
    EXPECT_EQ(started, 3);
    {
        std::lock_guard<std::mutex> lock(m);
        // Must happen before the test ends, since the pool's destructor joins workers that are
        // blocked in these tasks.
        release = true;
    }
    cv.notify_all();
}

TEST(ThreadPool, DestructionRunsEveryAcceptedTaskAndAThrowingTaskKillsNoWorker) {
    auto id = boost::uuids::random_generator()();
    std::atomic<int> ran{0};
    {
        ThreadPool pool(2);
        for (int i = 0; i < 100; ++i) {
            pool.post(id, [&] {
                ++ran;
                throw std::runtime_error("task failure");
            });
            // Posted without an instance, so these are never held back; with the throwing ones
            // they make 2 x 100 = 200 runs.
            pool.post([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 200);
}

}  // namespace
}  // namespace foundation::concurrent::threadpool::test
