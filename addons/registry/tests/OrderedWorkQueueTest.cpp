/*
 * Drives OrderedWorkQueue through ordering, lazy start, both kinds of termination, failing items
 * and destruction, and ends with one test of scope_guard. Items report back through captured
 * locals or through the future that pushWithFuture returns, while Gate and atomic flags hold the
 * worker at a known point so that races become repeatable. Cases that end in an abort run in a
 * child process, so the test process survives them. A queue in the test process has to be
 * terminated before it leaves its scope, because destroying it earlier is itself fatal.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "OrderedWorkQueue.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"

namespace {

using vy::testing::waitFor;

// Compares whole names, so a caller has to pass a long name in the shortened form the kernel
// keeps, which is 15 characters on Linux.
int threadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& t : vy::testing::proc::threadNames(getpid())) n += t == name;
    return n;
}

// Turns the outcome into text, so one comparison covers both a wrong message and a missing
// exception. Something thrown that is not a std::exception passes through to the caller.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Blocks in get() until the future is ready, so an item dropped without breaking its promise shows
// up as a hang here rather than as false.
bool isBrokenPromise(boost::future<void>& f) {
    try {
        f.get();
    } catch (const boost::broken_promise&) {
        return true;
    } catch (...) {
        // Any other failure is not a broken promise.
    }
    return false;
}

// Stays open once opened. The predicate in wait() makes a late waiter return at once and sends a
// spurious wakeup back to sleep, so open() may come before or after wait().
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(OrderedWorkQueue, KeepsEachProducersOrder) {
    OrderedWorkQueue q("OrderTest");
    constexpr int producers = 4, perProducer = 2000;
    std::vector<std::vector<int>> seen(producers);  // touched only by the worker
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            // p and i are captured by value because the item runs on the worker after this loop
            // has moved on.
            for (int i = 0; i < perProducer; ++i) q.pushWithFuture([&seen, p, i] { seen[p].push_back(i); });
        });
    // Producers are joined first: a push after terminate throws, and an exception leaving a thread
    // function would end the process. Once terminate(true) is back, the worker is done and seen
    // can be read without a lock.
    for (auto& t : threads) t.join();
    q.terminate(true);
    for (int p = 0; p < producers; ++p) {
        ASSERT_EQ(seen[p].size(), static_cast<std::size_t>(perProducer));
        for (int i = 0; i < perProducer; ++i) ASSERT_EQ(seen[p][i], i);
    }
}

TEST(OrderedWorkQueue, WorkerStartsOnFirstPushUnderItsName) {
    struct Case {
        std::string given, shown;
    } cases[] = {
        {"SettingsChange", "SettingsChange"}, {"", "OrderedWorkQ"}, {"AddOnsMetadataSource", "AddOnsMetadataS"}};
    for (const auto& c : cases) {
        OrderedWorkQueue q(c.given);
        // Construction alone must not create a thread; the first push below does.
        EXPECT_EQ(threadsNamed(c.shown), 0) << c.given;
        std::string nameInside;
        q.pushWithFuture([&] {
             // The item reads the name of the thread it runs on. The kernel ends the comm file
             // with a newline, hence the one added in the comparison.
             nameInside = vy::testing::proc::file(getpid(), "task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
         }).get();
        EXPECT_EQ(nameInside, c.shown + "\n");
        EXPECT_EQ(threadsNamed(c.shown), 1);
        q.terminate(false);
        // No polling is needed, because terminate called from outside the worker returns only
        // after joining it.
        EXPECT_EQ(threadsNamed(c.shown), 0);
    }
}

TEST(OrderedWorkQueue, TerminateWithTrueRunsWhatWasQueued) {
    OrderedWorkQueue q("RunQueued");
    Gate gate;
    std::vector<int> ran;
    // Keeps the worker busy so that the three items after it can still be waiting when terminate
    // is called.
    q.pushWithFuture([&] { gate.wait(); });
    for (int i = 1; i <= 3; ++i) q.pushWithFuture([&ran, i] { ran.push_back(i); });
    // Another thread has to open the gate, since terminate(true) blocks this one until the first
    // item is through.
    std::thread opener([&] { gate.open(); });
    q.terminate(true);
    opener.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(OrderedWorkQueue, TerminateWithFalseFinishesTheRunningItemAndBreaksTheOthers) {
    OrderedWorkQueue q("DropQueued");
    Gate gate;
    std::atomic<bool> started{false}, finished{false}, laterRan{false};
    auto running = q.pushWithFuture([&] {
        started = true;
        gate.wait();
        finished = true;
    });
    auto second = q.pushWithFuture([&] { laterRan = true; });
    auto third = q.pushWithFuture([&] { laterRan = true; });
    // Without this wait the stop could arrive before the first item started, and that item would
    // be dropped along with the others.
    ASSERT_TRUE(waitFor([&] { return started.load(); }));

    // 0 means the thread has not published its id yet; the check below tests for it before asking
    // for a state.
    std::atomic<pid_t> terminator{0};
    std::thread t([&] {
        terminator = static_cast<pid_t>(syscall(SYS_gettid));
        q.terminate(false);
    });
    // Once pushes are refused and the terminating thread sleeps in its join,
    // the stop has been requested.
    ASSERT_TRUE(
        waitFor([&] { return errorOf([&] { q.pushWithFuture([] {}); }) == "OrderedWorkQueue already terminated"; }));
    ASSERT_TRUE(waitFor([&] { return terminator != 0 && vy::testing::proc::state(terminator) == "S"; }));
    // Opening the gate any earlier would let the worker finish the first item and go on to the
    // second before the stop was requested.
    gate.open();
    t.join();
    EXPECT_TRUE(finished);
    // Rethrows if the promise was broken, so a plain return proves the running item completed
    // normally.
    running.get();
    EXPECT_TRUE(isBrokenPromise(second));
    EXPECT_TRUE(isBrokenPromise(third));
    EXPECT_FALSE(laterRan);
}

TEST(OrderedWorkQueue, AnItemMayTerminateItsOwnQueue) {
    for (bool runQueued : {false, true}) {
        OrderedWorkQueue q("SelfStop");
        std::atomic<bool> laterRan{false};
        Gate queued;
        auto stopper = q.pushWithFuture([&] {
            // Holds the stopping item until the later one has been pushed; otherwise that push
            // could be refused instead of queued.
            queued.wait();
            q.terminate(runQueued);
        });
        auto later = q.pushWithFuture([&] { laterRan = true; });
        queued.open();
        stopper.get();
        if (runQueued) {
            later.get();
            EXPECT_TRUE(laterRan);
        } else {
            EXPECT_TRUE(isBrokenPromise(later));
            EXPECT_FALSE(laterRan);
        }
        // A thread cannot join itself, so terminate returns here while the worker is still alive.
        // Its end is therefore polled for.
        ASSERT_TRUE(waitFor([&] { return threadsNamed("SelfStop") == 0; }));
    }
}

TEST(OrderedWorkQueue, RefusesBadPushesAndASecondTerminate) {
    OrderedWorkQueue q("Refusals");
    // An empty function is refused before a worker is started, as the thread count of 0 shows.
    EXPECT_EQ(errorOf([&] { q.pushWithFuture(boost::function<void()>()); }), "work must be executable");
    EXPECT_EQ(threadsNamed("Refusals"), 0);
    q.terminate(false);  // never got an item: returns at once
    EXPECT_EQ(threadsNamed("Refusals"), 0);
    EXPECT_EQ(errorOf([&] { q.pushWithFuture([] {}); }), "OrderedWorkQueue already terminated");
    // The plain push of the implementation refuses with the same text as pushWithFuture.
    EXPECT_EQ(errorOf([&] { q.impl()->push([] {}); }), "OrderedWorkQueue already terminated");
    EXPECT_EQ(errorOf([&] { q.terminate(true); }), "OrderedWorkQueue already being terminated");
}

TEST(OrderedWorkQueue, AnExceptionOfAnItemReachesItsFuture) {
    OrderedWorkQueue q("Throwing");
    auto failing = q.pushWithFuture([] { throw std::runtime_error("item failed"); });
    auto next = q.pushWithFuture([] {});
    EXPECT_EQ(errorOf([&] { failing.get(); }), "item failed");
    // The worker has to outlive the failed item for this future to become ready.
    next.get();
    q.terminate(false);
}

TEST(OrderedWorkQueue, APlainPushThatThrowsIsFatalUnlessTheGateSaysNo) {
    auto r = vy::testing::runInChild([] {
        OrderedWorkQueue q("FatalItem");
        q.impl()->push([] { throw std::runtime_error("boom"); });
        // A plain push has no future to carry the exception. Waiting for a second item keeps the
        // child from returning 0 before the worker has reached the first.
        q.pushWithFuture([] {}).get();
        return 0;
    });
    ASSERT_TRUE(r.signaled) << r.err;
    EXPECT_EQ(r.termSignal, SIGABRT);
    EXPECT_NE(r.err.find("fatal assertion: execution of work item have failed"), std::string::npos) << r.err;

    // This switch is not tied to one queue, so it is set back at the end for the tests that
    // follow.
    fl_diag_set_terminate(false);
    OrderedWorkQueue q("GoesOn");
    q.impl()->push([] { throw std::runtime_error("boom"); });
    std::atomic<bool> nextRan{false};
    q.pushWithFuture([&] { nextRan = true; }).get();
    EXPECT_TRUE(nextRan);
    q.terminate(false);
    fl_diag_set_terminate(true);
}

TEST(OrderedWorkQueue, APushRacingTerminateIsNeverLostSilently) {
    for (bool runQueued : {true, false}) {
        OrderedWorkQueue q("Race");
        constexpr int producers = 4;
        std::atomic<int> ran{0};
        std::atomic<bool> go{false};
        // One vector and one counter per producer, so the threads share no element and need no
        // lock.
        std::vector<std::vector<boost::future<void>>> futures(producers);
        std::vector<int> refused(producers, 0);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 500; ++i) {
                    try {
                        futures[p].push_back(q.pushWithFuture([&] { ++ran; }));
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(), "OrderedWorkQueue already terminated");
                        ++refused[p];
                    }
                }
            });
        go = true;
        // Waits until the first item has run, so that terminate falls among pushes still under
        // way.
        ASSERT_TRUE(waitFor([&] { return ran.load() > 0; }));
        q.terminate(runQueued);
        for (auto& t : threads) t.join();
        int accepted = 0, broken = 0, total = 0;
        for (int p = 0; p < producers; ++p) {
            total += static_cast<int>(futures[p].size()) + refused[p];
            for (auto& f : futures[p]) {
                ++accepted;
                if (isBrokenPromise(f)) ++broken;
            }
        }
        EXPECT_EQ(total, producers * 500);
        // A push is either refused or accepted, and an accepted item either runs or breaks its
        // promise. With 700 of the 2000 pushes refused, 1300 are accepted, for instance 1250 run
        // and 50 broken.
        EXPECT_EQ(accepted, ran.load() + broken);
        if (runQueued) {
            EXPECT_EQ(broken, 0);
        }
    }
}

TEST(OrderedWorkQueue, DestroyingANonTerminatedQueueIsFatal) {
    auto r = vy::testing::runInChild([] {
        { OrderedWorkQueue q("Forgotten"); }
        // Reached only if the destructor in the inner scope did not abort; the child would then
        // exit normally and the signal check would fail.
        return 0;
    });
    ASSERT_TRUE(r.signaled) << r.err;
    EXPECT_NE(r.err.find("fatal assertion: destroying non-terminated OrderedWorkQueue"), std::string::npos) << r.err;
}

TEST(ScopeGuard, RunsOnceUnlessReleasedAndSwallowsWhatItThrows) {
    int runs = 0;
    {
        foundation::core::util::scope_guard g([&] { ++runs; });
    }
    {
        foundation::core::util::scope_guard g([&] { ++runs; });
        g.release();
    }
    {
        foundation::core::util::scope_guard g([&] {
            ++runs;
            throw 1;
        });
    }
    // The count is 1 after the first guard, still 1 after the released one and 2 after the
    // throwing one. The throw has to stay inside the guard's destructor, or the test would not get
    // here.
    EXPECT_EQ(runs, 2);
}

}  // namespace
