#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <time.h>

#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/ExtPollTimer.h"
#include "vy/scheduler/FreeRunTimer.h"
#include "vy/scheduler/PollingTimer.h"

namespace vy::scheduler {
namespace {

constexpr std::uint64_t kMs = 1000000;

TEST(FreeRunTimer, WaitsReturnAtOnceAndTheRestDoesNothing) {
    FreeRunTimer timer;
    timer.start();
    timer.setNextWakeup(5);
    const auto start = monotonicNowNs();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(timer.wait(), 0);
    }
    timer.stop();
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_LT(monotonicNowNs() - start, 500 * kMs);
    EXPECT_EQ(timer.stats.average, 0u);
}

TEST(PollingTimer, ZeroPeriodIsRefused) { EXPECT_THROW(PollingTimer(0), std::invalid_argument); }

TEST(PollingTimer, TicksLieOnTheGridAndLateWaitsCountSkippedPoints) {
    const std::uint64_t period = 10 * kMs;
    PollingTimer timer(period);
    const std::uint64_t before = monotonicNowNs();
    timer.start();
    const std::uint64_t after = monotonicNowNs();

    // Grid point k lies in [before, after] + k periods; ticks come at most
    // 2500 ns before it.
    std::uint64_t k = 1;
    ASSERT_EQ(timer.wait(), 0);
    EXPECT_GE(monotonicNowNs(), before + k * period - kPollingWakeMarginNs);

    std::this_thread::sleep_for(std::chrono::microseconds(35000));  // 3.5 periods late
    const std::int32_t skipped = timer.wait();
    EXPECT_GE(skipped, 3);
    k += 1 + static_cast<std::uint64_t>(skipped);
    const std::uint64_t tick = monotonicNowNs();
    EXPECT_GE(tick, before + k * period - kPollingWakeMarginNs);

    (void)after;

    // The following tick is the next grid point (or a later one, counted).
    k += 1 + static_cast<std::uint64_t>(timer.wait());
    EXPECT_GE(monotonicNowNs(), before + k * period - kPollingWakeMarginNs);
}

// CPU time of the calling thread: it stops while the thread is preempted.
std::uint64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

TEST(PollingTimer, OnTimeTicksAreReleasedBeforeTheirGridPoint) {
    // A busy wait returns just before its grid point. A tick during which
    // the thread lost the processor says nothing about the timer, so only
    // ticks the thread spent running are judged, until enough are seen.
    const std::uint64_t period = kMs;
    const int ticks = 200;
    const int maxTicks = 20000;
    const std::uint64_t offCpuLimit = 100000;
    PollingTimer timer(period);
    timer.start();
    std::uint64_t grid = monotonicNowNs();
    int running = 0;
    int late = 0;
    for (int i = 0; i < maxTicks && running < ticks; ++i) {
        const std::uint64_t wall0 = monotonicNowNs();
        const std::uint64_t cpu0 = threadCpuNs();
        const std::int32_t missed = timer.wait();
        const std::uint64_t now = monotonicNowNs();
        const std::uint64_t cpu = threadCpuNs() - cpu0;
        grid += (1 + static_cast<std::uint64_t>(missed)) * period;
        if (now - wall0 > cpu + offCpuLimit) {
            continue;
        }
        ++running;
        if (now > grid + kMs) {
            ++late;
        }
    }
    ASSERT_EQ(running, ticks) << "the thread was preempted during nearly every tick";
    EXPECT_LT(late, ticks / 4);
}

TEST(PollingTimer, WaitEnteredBeforeStartReturnsAboutOnePeriodAfterStart) {
    const std::uint64_t period = 20 * kMs;
    PollingTimer timer(period);
    std::atomic<std::uint64_t> started{0};
    std::thread starter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        started = monotonicNowNs();
        timer.start();
    });
    const std::int32_t missed = timer.wait();
    const std::uint64_t returned = monotonicNowNs();
    starter.join();
    EXPECT_EQ(missed, 0);
    EXPECT_GE(returned + kPollingWakeMarginNs, started.load() + period);
}

TEST(ExtPollTimer, ReturnsWhenThePredicateHolds) {
    int calls = 0;
    ExtPollTimer timer([&] { return ++calls == 3; });
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_EQ(calls, 3);
}

TEST(ExtPollTimer, StopFromAnotherThreadEndsAWaitThatNeverSucceeds) {
    std::atomic<long> calls{0};
    ExtPollTimer timer([&] {
        ++calls;
        return false;
    });
    std::thread stopper([&] {
        while (calls.load() < 100) {
        }
        timer.stop();
    });
    EXPECT_EQ(timer.wait(), 0);
    stopper.join();
    // After the stop every wait still asks the predicate once.
    const long before = calls.load();
    EXPECT_EQ(timer.wait(), 0);
    EXPECT_EQ(calls.load(), before + 1);
}

TEST(ExtPollTimer, EmptyPredicateRaisesBadFunctionCall) {
    ExtPollTimer timer{std::function<bool()>()};
    timer.start();
    EXPECT_THROW(timer.wait(), std::bad_function_call);
}

}  // namespace
}  // namespace vy::scheduler
