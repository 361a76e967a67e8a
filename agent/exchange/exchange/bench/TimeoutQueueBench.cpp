// The pump's time-out queue with many polling clients: each client keeps a
// request-wait or poll timer in the queue, and each poll costs one cancel
// of the old timer and one schedule of the new one.
//
//   agent_exchange_timeout_bench --benchmark_filter=Poll
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "ExchangeOutgoingMessagePump.h"

using namespace agent::nanomsgexchange;
using Queue = ExchangeOutgoingMessagePump::TimeoutQueue;
using Action = ExchangeOutgoingMessagePump::TimeoutAction;

namespace {

// Timers spread over one time-out period, as clients that polled at different times.
std::vector<std::uint64_t> fill(Queue& queue, int clients) {
    std::vector<std::uint64_t> ids;
    const auto now = std::chrono::steady_clock::now();
    for (int c = 0; c < clients; ++c)
        ids.push_back(queue.schedule(Action{agent::nanomsg::NanoMsgHeader({std::uint32_t(c + 1)}, 1), 0, 1},
                                     now + std::chrono::milliseconds(2500 * c / clients) + std::chrono::hours(1)));
    return ids;
}

// A batch of clients poll again: their new timers are scheduled (timed),
// then the batch's old ones are cancelled (untimed, once per batch so the
// pausing costs little). The queue keeps its size.
constexpr std::size_t batch = 64;

Action pollOf(std::size_t client) {
    return Action{agent::nanomsg::NanoMsgHeader({std::uint32_t(client + 1)}, 2), 0, 1};
}

std::chrono::steady_clock::time_point aheadOfNow() {
    return std::chrono::steady_clock::now() + std::chrono::hours(1) + std::chrono::milliseconds(2500);
}

void PollTimerSchedule(benchmark::State& state) {
    Queue queue;
    auto ids = fill(queue, int(state.range(0)));
    std::size_t next = 0;
    std::vector<std::uint64_t> added;
    for (auto _ : state) {
        added.push_back(queue.schedule(pollOf(next), aheadOfNow()));
        next = (next + 1) % ids.size();
        if (added.size() == batch) {
            state.PauseTiming();
            for (auto id : added) (void)queue.cancel(id);
            added.clear();
            state.ResumeTiming();
        }
    }
}

void PollTimerCancel(benchmark::State& state) {
    Queue queue;
    auto ids = fill(queue, int(state.range(0)));
    std::size_t next = 0;
    std::vector<std::size_t> cancelled;
    for (auto _ : state) {
        auto gone = queue.cancel(ids[next]);
        benchmark::DoNotOptimize(gone);
        cancelled.push_back(next);
        next = (next + 1) % ids.size();
        if (cancelled.size() == batch) {
            state.PauseTiming();
            for (auto c : cancelled) ids[c] = queue.schedule(pollOf(c), aheadOfNow());
            cancelled.clear();
            state.ResumeTiming();
        }
    }
}

// Cancel and schedule together, untimed parts none: what one poll costs the pump.
void PollTimerReplace(benchmark::State& state) {
    Queue queue;
    auto ids = fill(queue, int(state.range(0)));
    std::size_t next = 0;
    for (auto _ : state) {
        (void)queue.cancel(ids[next]);
        ids[next] =
            queue.schedule(Action{agent::nanomsg::NanoMsgHeader({std::uint32_t(next + 1)}, 2), 0, 1},
                           std::chrono::steady_clock::now() + std::chrono::hours(1) + std::chrono::milliseconds(2500));
        next = (next + 1) % ids.size();
    }
}

}  // namespace

BENCHMARK(PollTimerReplace)->Arg(100)->Arg(1000);
BENCHMARK(PollTimerSchedule)->Arg(100)->Arg(1000);
BENCHMARK(PollTimerCancel)->Arg(100)->Arg(1000);
BENCHMARK_MAIN();
