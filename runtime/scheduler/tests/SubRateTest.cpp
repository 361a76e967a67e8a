// Task threads: the period ratio check, the tick arithmetic the base rate
// relies on, and the stepping and overrun counting of a triggered thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SubRate.h"
#include "vy/scheduler/Logger.h"
#include "vy/testing/Process.h"

using namespace vy::scheduler;
using vy::testing::waitFor;

namespace {

// Each row is one quotient a / b; the refused rows carry the exact exception text. For example
// 0.002 / 0.0005 must give 4 although neither operand has an exact binary form, while 0.0015 /
// 0.001 lies halfway between two integers and must throw.
TEST(RatioOf, WholeMultiplesAndRefusals) {
    const struct {
        double a;
        double b;
        std::int32_t ratio;  // -1: refused
        const char* text;
    } cases[] = {
        {0.004, 0.001, 4, nullptr},
        {0.001, 0.001, 1, nullptr},
        {0.0, 0.001, 0, nullptr},  // no offset
        {0.002, 0.0005, 4, nullptr},
        {0.0015, 0.001, -1, "0.0015 / 0.001 is not an integer"},
        {0.0004, 0.001, -1, "0.0004 / 0.001 is not an integer"},
        {0.001, 0.01, -1, "0.001 / 0.01 is not an integer"},
    };
    for (const auto& c : cases) {
        if (c.ratio >= 0) {
            EXPECT_EQ(ratioOf(c.a, c.b), c.ratio) << c.a << " / " << c.b;
            continue;
        }
        try {
            ratioOf(c.a, c.b);
            // Reached only when ratioOf returned instead of throwing. ADD_FAILURE does not leave
            // the function, so the remaining rows are still checked.
            ADD_FAILURE() << c.a << " / " << c.b << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

class SubRates : public ::testing::Test {
protected:
    // The logger is shared by the whole process, so it is set up only if no other suite has done
    // so already.
    static void SetUpTestSuite() {
        if (!Logger::isInitialized()) {
            Logger::init("error", true);
        }
    }

    // The step captures the fixture. That holds because gtest destroys the fixture after the test
    // body's locals, the SubRate among them.
    SubRates() {
        task.period = 0.004;
        task.step = [this] { ++steps; };
    }

    // Writes the offset into the shared task before building. With a base period of 0.001 the
    // fixture's period of 0.004 gives a ratio of 4, and an offset of 0.002 gives two ticks.
    std::unique_ptr<SubRate> periodic(double offset) {
        task.offset = offset;
        return SubRate::periodic(
            task, [](TaskInfo& t) { t.step(); }, "SCHED_OTHER", 0.001);
    }

    TaskInfo task;
    // Atomic because the task's thread increments it while the test thread polls it.
    std::atomic<int> steps{0};
};

// tick returns the counter as it was before advancing, and 0 marks a trigger. Nine single ticks
// therefore return 0 1 2 3 0 1 2 3 0 and leave the counter at 1, which is three ticks short of the
// ratio.
TEST_F(SubRates, PeriodicTaskIsDueEveryRatioTicks) {
    auto subRate = periodic(0.0);
    EXPECT_EQ(subRate->ratio(), 4u);
    EXPECT_EQ(subRate->ticksUntilDue(), 4);
    std::vector<std::uint32_t> before;
    for (int i = 0; i < 9; ++i) {
        before.push_back(subRate->tick(1));
    }
    EXPECT_EQ(before, (std::vector<std::uint32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}));
    EXPECT_EQ(subRate->ticksUntilDue(), 3);
    // The ticks come back to back, so how many triggers become separate steps depends on thread
    // timing. Only the first step is certain.
    EXPECT_TRUE(waitFor([&] { return steps.load() >= 1; }, std::chrono::seconds(5)));
}

TEST_F(SubRates, OffsetDelaysTheFirstTrigger) {
    auto subRate = periodic(0.002);
    // The offset is stored as a negative start in an unsigned counter: -2 is 4294967294, which
    // reaches 0 by wrapping after two ticks.
    EXPECT_EQ(subRate->counter(), static_cast<std::uint32_t>(-2));
    // Due when the offset has been counted down, not a whole ratio later.
    EXPECT_EQ(subRate->ticksUntilDue(), 2);
    std::vector<int> triggeredAt;
    for (int i = 0; i < 11; ++i) {
        if (subRate->tick(1) == 0) {
            triggeredAt.push_back(i);
        }
    }
    // Ticks 0 and 1 return -2 and -1, tick 2 returns 0, and from there the ratio of 4 spaces the
    // triggers.
    EXPECT_EQ(triggeredAt, (std::vector<int>{2, 6, 10}));
}

TEST_F(SubRates, MultiTickStepsLandOnTheOffset) {
    auto subRate = periodic(0.002);
    // The base rate advances by the smallest ticks-until-due.
    EXPECT_EQ(subRate->tick(static_cast<std::uint32_t>(subRate->ticksUntilDue())), static_cast<std::uint32_t>(-2));
    // The first step of 2 brought the counter from -2 to 0, so a full ratio of 4 is due now and
    // tick returns the 0 it started from.
    EXPECT_EQ(subRate->tick(static_cast<std::uint32_t>(subRate->ticksUntilDue())), 0u);
    EXPECT_EQ(subRate->counter(), 0u);  // c + 4 == ratio wraps to 0
    EXPECT_EQ(subRate->tick(4), 0u);
}

TEST_F(SubRates, PeriodThatIsNoMultipleIsRefused) {
    task.period = 0.0015;
    EXPECT_THROW(periodic(0.0), std::runtime_error);
}

TEST_F(SubRates, AsynchronousTaskStepsOncePerTriggerAndCountsBackedUpTriggers) {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by the mutex. These locals are declared before the SubRate so that they outlive it,
    // since the step running on its thread refers to them.
    bool release = false;
    std::atomic<int> entered{0};
    task.kind = TaskKind::Asynchronous;
    task.id = 5;
    task.step = [&] {
        ++entered;
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return release; });
    };
    auto subRate = SubRate::eventTriggered(
        task, [](TaskInfo& t) { t.step(); }, "SCHED_OTHER");
    EXPECT_EQ(subRate->tick(1), 0u);
    // The first step must be inside its wait before more triggers arrive. Otherwise they could
    // pile up before it begins and the counts below would differ.
    ASSERT_TRUE(waitFor([&] { return entered.load() == 1; }, std::chrono::seconds(5)));
    // Three more while the step still runs: one step, three overruns.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(subRate->tick(1), 0u);
    }
    {
        // Changing the flag under the mutex keeps the step from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    cv.notify_all();
    // The task's counters belong to its thread until the stop has joined it.
    ASSERT_TRUE(waitFor([&] { return entered.load() == 2; }, std::chrono::seconds(5)));
    subRate->stop();
    // Four triggers give two executions: the first on its own, the other three merged into a
    // second step and counted as overruns.
    EXPECT_EQ(task.executions, 2u);
    EXPECT_EQ(task.overruns, 3u);
}

TEST_F(SubRates, StepFailureReachesTheHandlerEvenWhenSetLate) {
    task.kind = TaskKind::Asynchronous;
    task.step = [] { throw std::runtime_error("step failed"); };
    auto subRate = SubRate::eventTriggered(
        task, [](TaskInfo& t) { t.step(); }, "SCHED_OTHER");
    subRate->tick(1);
    // Gives the task's thread a chance to fail before the handler exists. The test passes in
    // either order, because a failure that came first has to be delivered once the handler is set.
    std::this_thread::yield();
    std::mutex mutex;
    std::string seen;
    subRate->setExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            seen = e.what();
        }
    });
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seen == "step failed";
        },
        std::chrono::seconds(5)));
}

TEST_F(SubRates, PollingTaskStepsWheneverItsPredicateHolds) {
    std::atomic<int> releases{3};
    task.kind = TaskKind::Asynchronous;
    // fetch_sub returns the old value, so the predicate holds for 3, 2 and 1 and fails from 0
    // downwards, however often it is polled.
    auto subRate = SubRate::polling(
        task, [&] { return releases.fetch_sub(1) > 0; }, [](TaskInfo& t) { t.step(); }, "SCHED_OTHER");
    EXPECT_TRUE(waitFor([&] { return steps.load() == 3; }, std::chrono::seconds(5)));
    subRate->stop();
    EXPECT_EQ(task.executions, 3u);
}

}  // namespace
