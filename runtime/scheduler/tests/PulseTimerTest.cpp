#include "vy/scheduler/PulseTimer.h"
#include "vy/scheduler/VariableStepPulseTimer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

TEST_F(PulseTimers, VariableStepSleepsTheAskedNumberOfStepsFromThePreviousExpiry) {
    // Absolute arming puts every expiry on a multiple of the step, so the
    // grid point a wait returned for is known from the wall clock.
    const std::uint64_t step = 20 * kMs;
    VariableStepPulseTimer timer(step);
    timer.start();
    EXPECT_EQ(timer.wait(), 0);
    const std::uint64_t firstExpiry = realNow() / step * step;

    timer.setNextWakeup(3);
    EXPECT_EQ(timer.wait(), 0);
    const std::uint64_t woke = realNow();
    EXPECT_GE(woke, firstExpiry + 3 * step);
    EXPECT_LT(woke, firstExpiry + 4 * step) << "re-armed from the wake-up instead of the expiry";
}

TEST_F(PulseTimers, VariableStepKeepsItsIntervalOnThePeriod) {
    // Re-arming relative to the wake-up lengthened every tick by the wake-up
    // latency (6-8 % at 1 ms). On the grid, an interval is the period plus
    // the difference of two latencies: its median is the period, whatever
    // the load. A wait that missed steps spans that many more periods.
    const std::uint64_t step = kMs;
    const int ticks = 300;
    VariableStepPulseTimer timer(step);
    timer.start();
    (void)timer.wait();
    timer.setNextWakeup(1);
    std::vector<double> intervals;
    std::uint64_t previous = monotonicNowNs();
    for (int i = 0; i < ticks; ++i) {
        const std::int32_t missed = timer.wait();
        const std::uint64_t now = monotonicNowNs();
        timer.setNextWakeup(1);
        intervals.push_back(static_cast<double>(now - previous) / (1.0 + missed));
        previous = now;
    }
    std::nth_element(intervals.begin(), intervals.begin() + ticks / 2, intervals.end());
    EXPECT_NEAR(intervals[ticks / 2], static_cast<double>(step), 0.02 * static_cast<double>(step));
}

// Reports the next successful read as a set wall clock while armed.
std::atomic<bool> g_reportClockChange{false};
ssize_t readReportingOneClockChange(int fd, void* buffer, std::size_t size) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0 && g_reportClockChange.exchange(false)) {
        errno = ECANCELED;
        return -1;
    }
    return n;
}

TEST_F(PulseTimers, ASetWallClockRephasesTheGridWithoutCountingOverruns) {
    const std::uint64_t period = 50 * kMs;  // wide enough to tell the grid on a loaded machine
    PulseTimer pulse(period, &readReportingOneClockChange);
    VariableStepPulseTimer variable(period, &readReportingOneClockChange);
    struct Case {
        const char* name;
        ITimer& timer;
    };
    for (const Case& c : {Case{"pulse", pulse}, Case{"variable step", variable}}) {
        SCOPED_TRACE(c.name);
        c.timer.start();
        ASSERT_EQ(c.timer.wait(), 0);
        c.timer.setNextWakeup(1);
        g_reportClockChange = true;
        // The cancelled expiry is dropped and the wait goes on to the first
        // expiry of the new grid, more than 2 ms later and on a period multiple.
        const std::uint64_t before = realNow();
        EXPECT_EQ(c.timer.wait(), 0);
        EXPECT_FALSE(g_reportClockChange.load());
        const std::uint64_t woke = realNow();
        EXPECT_GE(woke - before, 2 * kMs);
        EXPECT_LT(woke % period, period / 2) << "not on the new grid";
        c.timer.setNextWakeup(1);
        EXPECT_EQ(c.timer.wait(), 0) << "the next tick counts as on time";
        c.timer.stop();
    }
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
