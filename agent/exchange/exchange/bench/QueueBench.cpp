// Cost of one push and one pop on the input queue and on a transport queue
// while 10 or 10 000 datagrams are queued (a burst). Ratio of the two should
// stay near 1.
//   agent_exchange_queue_bench --benchmark_filter=.
#include <benchmark/benchmark.h>

#include <vector>

#include "ExchangeMessageInputQueue.h"
#include "ExchangeWire.h"
#include "TransportMessageQueue.h"

using namespace agent::nanomsgexchange;
using agent::core::transport::Message;
using agent::nanomsg::NanoMsgHeader;

namespace {

Message datagramOf(ExchangeMessageKind kind) {
    Message m = wire::makeHeader(kind, {}, {}, {});
    std::vector<std::uint8_t> payload(64, 0x5a);
    m.append(payload.data(), payload.size());
    return m;
}

// The slot of a burst's i-th datagram among the three kinds: polls and
// requests come in together, so the queue holds all three priorities.
std::size_t slotOf(std::uint32_t i, bool mixed) {
    if (!mixed) return 2;
    return i % 4 == 0 ? 0 : i % 4 == 1 ? 1 : 2;
}

// range(0): datagrams queued; range(1): 1 for mixed priorities, 0 for client requests alone.
void InputQueuePushPop(benchmark::State& state) {
    const auto queued = static_cast<std::uint32_t>(state.range(0));
    const bool mixed = state.range(1) != 0;
    const Message kinds[] = {datagramOf(ExchangeMessageKind::ASYNC_REQUEST),
                             datagramOf(ExchangeMessageKind::SYNC_REQUEST),
                             datagramOf(ExchangeMessageKind::CLIENT_REQUEST)};
    ExchangeMessageInputQueue queue;
    std::uint32_t id = 0;
    for (; id < queued; ++id)
        if (!queue.push(NanoMsgHeader({1}, id), kinds[slotOf(id, mixed)])) state.SkipWithError("push");
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.push(NanoMsgHeader({1}, id), kinds[slotOf(id, mixed)]));
        ++id;
        benchmark::DoNotOptimize(queue.pop());
    }
    state.counters["queued"] = static_cast<double>(queue.size());
}
BENCHMARK(InputQueuePushPop)->ArgsProduct({{10, 10000}, {1, 0}});

void TransportQueueEnqueueTake(benchmark::State& state) {
    const auto queued = static_cast<std::uint32_t>(state.range(0));
    const Message message = datagramOf(ExchangeMessageKind::CLIENT_REQUEST);
    TransportMessageQueue queue;
    std::uint32_t id = 0;
    for (; id < queued; ++id)
        if (queue.enqueue(1, id, true, message) != EnqueueResult::Queued) state.SkipWithError("enqueue");
    std::uint32_t poll = 1;
    benchmark::DoNotOptimize(queue.take(poll, true));
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.enqueue(1, id++, true, message));
        // A higher poll id confirms the front handed out and hands out the next.
        benchmark::DoNotOptimize(queue.take(++poll, true));
    }
    state.counters["queued"] = static_cast<double>(queue.size());
}
BENCHMARK(TransportQueueEnqueueTake)->Arg(10)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
