/*
 * Checks a dispatcher that runs its items one after another on a shared thread pool, refuses them
 * while disabled, and disables itself when one fails. Work and heartbeats are offered from the
 * test thread but run on pool threads, so the tests wait for journal entries, promises or atomics
 * before they compare anything. Heartbeats pass through a callback that writes "beat" or "last" to
 * the journal and then calls an optional hook, with which a test can block or fail them. The pool
 * has to be joined before the dispatchers are destroyed.
 */
#include "WorkDispatcherImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "CapturedRecords.h"
#include "Journal.h"
#include "vy/scheduler/Logger.h"
#include "vy/testing/Process.h"

namespace vy::scheduler {
namespace {

using namespace std::chrono_literals;
using test::CapturedRecords;
using vy::testing::waitFor;

using Trace = test::Journal;

class WorkDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Logger::isInitialized()) {
            Logger::init("trace", false);
        }
    }
    void TearDown() override { drain(); }

    // Queued items refer to their dispatcher, so the pool is drained first.
    void drain() {
        // join waits for the queued items, after which the pool runs nothing more. A test that
        // wants to go on needs a new pool.
        pool->join();
        dispatchers.clear();
    }

    // The fixture keeps ownership; the returned pointer is valid until drain clears the list.
    WorkDispatcherImpl* makeDispatcher(const std::string& name = "svc") {
        dispatchers.push_back(std::make_unique<WorkDispatcherImpl>(
            [this](bool last) {
                // Recorded before the hook runs, so a heartbeat that blocks or throws in the hook
                // has already left its entry.
                trace.add(last ? "last" : "beat");
                if (onHeartbeat) {
                    onHeartbeat(last);
                }
            },
            name, pool->get_executor()));
        return dispatchers.back().get();
    }

    std::unique_ptr<boost::asio::thread_pool> pool = std::make_unique<boost::asio::thread_pool>(4);
    Trace trace;
    // Read on pool threads without a lock, so it may be changed only while no heartbeat is queued
    // or running.
    std::function<void(bool)> onHeartbeat;
    std::vector<std::unique_ptr<WorkDispatcherImpl>> dispatchers;
};

TEST_F(WorkDispatcherTest, DropsEverythingUntilEnabled) {
    auto dispatcher = makeDispatcher();
    EXPECT_TRUE(dispatcher->isWorkDisabled());
    std::atomic<bool> doneCalled{false};
    // Work offered while disabled is dropped, not kept for later: after enabling, the journal
    // holds "work" alone.
    dispatcher->assignWork([&] { trace.add("early work"); });
    dispatcher->dispatchHeartbeatWork(false, {});
    dispatcher->dispatchHeartbeatWork(true, [&] { doneCalled = true; });
    // The manager counts a refused last heartbeat down itself: it must learn of the refusal.
    EXPECT_FALSE(dispatcher->offerHeartbeatWork(true, [&] { doneCalled = true; }));

    dispatcher->enableWork();
    EXPECT_FALSE(dispatcher->isWorkDisabled());
    dispatcher->assignWork([&] { trace.add("work"); });
    ASSERT_TRUE(trace.waitForSize(1));
    EXPECT_EQ(trace.get(), std::vector<std::string>{"work"});
    // A refused heartbeat does not call its completion function, neither at the refusal nor after
    // enabling.
    EXPECT_FALSE(doneCalled);
}

TEST_F(WorkDispatcherTest, RunsItemsOneAtATimeInOfferedOrder) {
    auto dispatcher = makeDispatcher();
    dispatcher->enableWork();
    constexpr int kItems = 2000;
    std::vector<int> order;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    for (int i = 0; i < kItems; ++i) {
        dispatcher->assignWork([&, i] {
            const int now = ++inFlight;
            int seen = maxInFlight.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once the stored maximum is at least now.
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            order.push_back(i);  // unguarded on purpose: the strand serialises it
            --inFlight;
        });
    }
    // Items run in order, so when this last one fulfils the promise, the 2000 before it are done.
    // Waiting on the future also makes the unguarded vector readable here.
    std::promise<void> drained;
    dispatcher->assignWork([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(20s), std::future_status::ready);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kItems));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(maxInFlight.load(), 1);
}

TEST_F(WorkDispatcherTest, WorkOfferedFromARunningItemRunsAfterIt) {
    auto dispatcher = makeDispatcher();
    dispatcher->enableWork();
    dispatcher->assignWork([&] {
        // Offered work is queued even from inside the strand. Run in place, "inner" would come
        // before "outer end".
        dispatcher->assignWork([&] { trace.add("inner"); });
        trace.add("outer end");
    });
    ASSERT_TRUE(trace.waitForSize(2));
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"outer end", "inner"}));
}

// The first item can only succeed if the second dispatcher makes progress meanwhile. If both
// shared one strand, the first would wait out its 20 seconds and store false.
TEST_F(WorkDispatcherTest, DifferentDispatchersRunInParallel) {
    auto first = makeDispatcher("first");
    auto second = makeDispatcher("second");
    first->enableWork();
    second->enableWork();
    std::promise<void> secondRan;
    std::atomic<bool> firstSawSecond{false};
    first->assignWork([&] {
        // Blocks the first strand until the second one has run an item.
        firstSawSecond = secondRan.get_future().wait_for(20s) == std::future_status::ready;
    });
    second->assignWork([&] { secondRan.set_value(); });
    ASSERT_TRUE(waitFor([&] { return firstSawSecond.load(); }, 20s, 1ms));
}

TEST_F(WorkDispatcherTest, SkipsARegularHeartbeatWhileOneIsInFlightButQueuesTheLast) {
    auto dispatcher = makeDispatcher();
    dispatcher->enableWork();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstStarted{false};
    onHeartbeat = [&](bool last) {
        // The exchange lets only the first regular heartbeat block; the last one and later regular
        // ones pass straight through.
        if (!last && !firstStarted.exchange(true)) {
            released.wait();
        }
    };
    std::atomic<int> doneCount{0};
    dispatcher->dispatchHeartbeatWork(false, [&] { ++doneCount; });
    // The first heartbeat must be running before the others are offered, so that the skips below
    // are certain.
    ASSERT_TRUE(waitFor([&] { return firstStarted.load(); }, 20s, 1ms));
    dispatcher->dispatchHeartbeatWork(false, [&] { ++doneCount; });  // skipped: the first is running
    dispatcher->dispatchHeartbeatWork(false, [&] { ++doneCount; });  // skipped as well
    dispatcher->dispatchHeartbeatWork(true, [&] { ++doneCount; });   // never skipped
    release.set_value();
    // Four heartbeats were offered, but only the first and the last ran. A skipped one leaves no
    // entry and does not call its completion function.
    ASSERT_TRUE(waitFor([&] { return doneCount.load() == 2; }, 20s, 1ms));
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"beat", "last"}));

    // Once the regular heartbeat has finished, the next one is accepted again.
    dispatcher->dispatchHeartbeatWork(false, [&] { ++doneCount; });
    ASSERT_TRUE(waitFor([&] { return doneCount.load() == 3; }, 20s, 1ms));
    EXPECT_EQ(trace.get(), (std::vector<std::string>{"beat", "last", "beat"}));
}

TEST_F(WorkDispatcherTest, AFailingItemIsLoggedAndDisablesFurtherWorkUntilEnabled) {
    struct Case {
        const char* label;
        bool inHeartbeat;
        // Calling an empty std::function throws std::bad_function_call, so this case is logged
        // like any other standard exception.
        std::function<void()> failure;  // empty: offer an empty work function
        std::string record;
    };
    const std::vector<Case> cases = {
        {"standard error in work", false, [] { throw std::runtime_error("x"); }, "Service svc error: x"},
        {"other value in work", false, [] { throw 42; }, "Service svc Unspecific Error"},
        {"empty work function", false, {}, std::string("Service svc error: ") + std::bad_function_call().what()},
        {"standard error in heartbeat", true, [] { throw std::logic_error("beat broke"); },
         "Service svc error: beat broke"},
        {"other value in heartbeat", true, [] { throw "text"; }, "Service svc Unspecific Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CapturedRecords records;
        trace.clear();
        auto dispatcher = makeDispatcher();
        dispatcher->enableWork();
        std::atomic<bool> doneCalled{false};
        // Used by the heartbeat cases only; in the work cases the failing function is offered
        // directly.
        onHeartbeat = [&](bool) { c.failure(); };
        // Hold the strand so that the item behind the failure is queued
        // before the failure disables the dispatcher.
        std::promise<void> gate;
        // The blocking item holds its own copy of the shared future and therefore does not refer
        // to this loop's locals.
        std::shared_future<void> opened = gate.get_future().share();
        dispatcher->assignWork([opened] { opened.wait(); });
        if (c.inHeartbeat) {
            dispatcher->dispatchHeartbeatWork(false, [&] { doneCalled = true; });
        } else {
            dispatcher->assignWork(c.failure);
        }
        dispatcher->assignWork([&] { trace.add("queued behind the failure"); });
        gate.set_value();
        ASSERT_TRUE(records.waitForCount(1));
        // A failing heartbeat has written "beat" before it throws, so with the item queued behind
        // it there are two entries; a failing work item leaves only the one behind it.
        ASSERT_TRUE(trace.waitForSize(c.inHeartbeat ? 2 : 1));
        const auto got = records.records();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].message, c.record);
        EXPECT_EQ(got[0].channel, 0);
        EXPECT_EQ(got[0].severity, SeverityLevel::error);
        EXPECT_FALSE(doneCalled);  // a failed heartbeat does not complete
        EXPECT_TRUE(dispatcher->isWorkDisabled());

        // Already queued items still ran; new ones are refused...
        dispatcher->assignWork([&] { trace.add("refused"); });
        dispatcher->dispatchHeartbeatWork(true, [&] { doneCalled = true; });
        // ...until the dispatcher is enabled again.
        onHeartbeat = nullptr;
        dispatcher->enableWork();
        // That this heartbeat runs also shows that a failed one does not stay marked as in flight;
        // otherwise it would be skipped and "beat" would be absent below.
        dispatcher->dispatchHeartbeatWork(false, {});
        dispatcher->assignWork([&] { trace.add("after enable"); });
        const std::size_t before = c.inHeartbeat ? 2 : 1;
        ASSERT_TRUE(trace.waitForSize(before + 2));
        auto entries = trace.get();
        // Compares only what was added after the first entries. "refused" must not appear among
        // it.
        EXPECT_EQ(std::vector<std::string>(entries.begin() + before, entries.end()),
                  (std::vector<std::string>{"beat", "after enable"}));
        EXPECT_FALSE(doneCalled);
        EXPECT_EQ(records.records().size(), 1u);
        // Nothing of this case may run into the next.
        drain();
        // The joined pool accepts no further work, so the next case needs a fresh one.
        pool = std::make_unique<boost::asio::thread_pool>(4);
    }
}

}  // namespace
}  // namespace vy::scheduler
