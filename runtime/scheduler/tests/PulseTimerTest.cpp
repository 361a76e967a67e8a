#include "vy/scheduler/PulseTimer.h"
#include "vy/scheduler/VariableStepPulseTimer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "RtTestSupport.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/testing/Process.h"

namespace vy::scheduler {
namespace {

constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kSec = 1000000000;

std::uint64_t realNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * kSec + static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleepNs(std::uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

// The relative-timer setting is process-wide: every test leaves it off.
class PulseTimers : public ::testing::Test {
protected:
    void TearDown() override { setRelativeTimer(false); }
};

TEST(FirstDeadline, IsAWholePeriodMoreThanTwoMillisecondsAway) {
    struct Case {
        std::uint64_t now;
        std::uint64_t period;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {10 * kSec + 400000, kMs, 10 * kSec + 4 * kMs},           // 0.6 ms away is too close: +3 ms
        {7 * kSec + 500000, 10 * kMs, 7 * kSec + 10 * kMs},       // 9.5 ms away
        {7 * kSec + 8 * kMs + 1, 10 * kMs, 7 * kSec + 20 * kMs},  // 1.999999 ms away: one more period
        {7 * kSec + 8 * kMs, 10 * kMs, 7 * kSec + 10 * kMs},      // exactly 2 ms away
        {5 * kSec, 100000, 5 * kSec + 2200000},                   // 0.1 ms period: +21 periods
        {1000, 1, 1000 + 1 + 2000001},                            // 1 ns period
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstDeadline(c.now, c.period), c.expected) << c.now << " " << c.period;
    }
}

TEST_F(PulseTimers, ZeroPeriodIsRefusedBeforeATimerIsMade) {
    const int fds = test::countOpenFds();
    EXPECT_THROW(PulseTimer(0), std::invalid_argument);
    EXPECT_THROW(VariableStepPulseTimer(0), std::invalid_argument);
    EXPECT_EQ(test::countOpenFds(), fds);
}

TEST_F(PulseTimers, FirstAbsoluteExpiryIsOnAPeriodMultipleAndCountsNoOverrun) {
    const std::uint64_t period = 5 * kMs;
    PulseTimer timer(period);
    const std::uint64_t started = realNow();
    timer.start();
    EXPECT_EQ(timer.wait(), 0);
    const std::uint64_t returned = realNow();
    EXPECT_GE(returned, firstDeadline(started, period));
    EXPECT_EQ(timer.stats.average, 0u);  // the first wait takes no sample
}

TEST_F(PulseTimers, OnTimeWaitsSampleTheAchievedPeriod) {
    const std::uint64_t period = 2 * kMs;
    PulseTimer timer(period);
    timer.start();
    timer.wait();
    int onTime = 0;
    for (int i = 0; i < 10; ++i) {
        onTime += timer.wait() == 0;
    }
    ASSERT_GT(onTime, 0);
    EXPECT_GT(timer.stats.average, 0u);
    EXPECT_LE(timer.stats.minimum, timer.stats.maximum);
    EXPECT_GT(timer.stats.last, 0u);
    EXPECT_LT(timer.stats.average, 50 * period);
    EXPECT_EQ(timer.stats.minimumTime, -1.0);
}

TEST_F(PulseTimers, LateWaitReportsMissedPeriodsAndResumesOnTheNextBoundary) {
    const std::uint64_t period = 20 * kMs;
    PulseTimer timer(period);
    timer.start();
    timer.wait();
    const std::uint64_t before = timer.stats.average;
    sleepNs(period * 23 / 10);  // a step of 2.3 periods
    const std::uint64_t entered = realNow();
    const std::int32_t missed = timer.wait();
    const std::uint64_t returned = realNow();
    EXPECT_GE(missed, 2);
    // Not at once: on the first boundary after the wait was entered.
    EXPECT_GE(returned, (entered / period + 1) * period);
    EXPECT_EQ(timer.stats.average, before);  // a late wait takes no sample
}

TEST_F(PulseTimers, RelativeSettingArmsTheFirstExpiryOnePeriodAfterStart) {
    setRelativeTimer(true);
    ASSERT_TRUE(relativeTimer());
    const std::uint64_t period = 7 * kMs + 300;
    PulseTimer timer(period);
    const std::uint64_t started = monotonicNowNs();
    timer.start();
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_GE(monotonicNowNs() - started, period);
}

TEST_F(PulseTimers, StopFromAnotherThreadReleasesABlockedWait) {
    PulseTimer pulse(60 * kSec);
    VariableStepPulseTimer step(60 * kSec);
    for (ITimer* timer : std::vector<ITimer*>{&pulse, &step}) {
        timer->start();
        const auto start = monotonicNowNs();
        test::waitThenAct([&] { return timer->wait(); }, [&] { timer->stop(); });
        EXPECT_LT(monotonicNowNs() - start, 30 * kSec);
    }
}

// The stop can come while the base rate is between its stop check and its
// wait: the wait that follows must not block on an expiry that never comes.
TEST_F(PulseTimers, WaitEnteredAfterStopReturns) {
    PulseTimer pulse(60 * kSec);
    VariableStepPulseTimer step(60 * kSec);
    for (ITimer* timer : std::vector<ITimer*>{&pulse, &step}) {
        timer->start();
        timer->stop();
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            timer->wait();
            returned = true;
        });
        const bool inTime = vy::testing::waitFor([&] { return returned.load(); }, std::chrono::seconds(5));
        if (!inTime) {
            timer->stop();  // frees the waiter so that the test can end
        }
        waiter.join();
        EXPECT_TRUE(inTime) << "wait after stop blocked";
    }
}

TEST_F(PulseTimers, VariableStepSleepsTheAskedNumberOfSteps) {
    setRelativeTimer(true);
    const std::uint64_t step = 4 * kMs;
    VariableStepPulseTimer timer(step);
    std::uint64_t mark = monotonicNowNs();
    timer.start();
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_GE(monotonicNowNs() - mark, step);

    mark = monotonicNowNs();
    timer.setNextWakeup(3);
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_GE(monotonicNowNs() - mark, 3 * step);
}

TEST_F(PulseTimers, VariableStepWaitAfterItsExpiryReturnsTheStepsPassedAtOnce) {
    const std::uint64_t step = 10 * kMs;
    VariableStepPulseTimer timer(step);
    timer.start();
    timer.wait();
    timer.setNextWakeup(1);
    sleepNs(step * 35 / 10);  // 2.5 steps past the armed expiry
    const std::uint64_t entered = monotonicNowNs();
    const std::int32_t missed = timer.wait();
    EXPECT_GE(missed, 3);
    EXPECT_LT(monotonicNowNs() - entered, 5 * step) << "must not wait for an expiry that never comes";

    // Re-armed as usual afterwards; zero steps wakes at once instead of disarming.
    timer.setNextWakeup(0);
    const std::uint64_t mark = monotonicNowNs();
    timer.wait();
    EXPECT_LT(monotonicNowNs() - mark, 5 * kSec);
}

TEST_F(PulseTimers, DescriptorsAbove1023Work) {
    auto result = vy::testing::runInChild([] {
        if (!test::occupyDescriptorsBelow(1100)) {
            return 99;
        }
        setRelativeTimer(true);
        PulseTimer timer(kMs);
        if (timer.fd() < 1024) {
            return 2;
        }
        timer.start();
        timer.wait();
        timer.wait();
        timer.stop();
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
}  // namespace vy::scheduler
