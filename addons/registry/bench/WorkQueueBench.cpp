// The work queue's push against the oneTBB queue it stands on, and the time
// from a push until its item runs.
//
//   build/addons/registry/addin_work_queue_bench

#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/function.hpp>
#include <chrono>
#include <oneapi/tbb/concurrent_queue.h>
#include <thread>

#include "OrderedWorkQueue.h"

namespace {

// Compares the cost of handing work to a queue with that of a bare TBB queue and one consumer
// thread, then times the future-returning push and the delay until an item runs. In the threaded
// benchmarks, thread 0 creates and deletes the shared queue; the library holds all threads at the
// start and end of the timed loop, so none pushes before it exists or after it is gone.
OrderedWorkQueue* g_queue = nullptr;

void BM_OrderedWorkQueuePush(benchmark::State& state) {
    if (state.thread_index() == 0) g_queue = new OrderedWorkQueue("BenchQueue");
    const boost::function<void()> item = [] {};
    for (auto _ : state) g_queue->impl()->push(item);
    if (state.thread_index() == 0) {
        g_queue->terminate(true);
        delete g_queue;
    }
}
BENCHMARK(BM_OrderedWorkQueuePush)->Threads(1)->Threads(8)->UseRealTime();

struct RawQueue {
    tbb::concurrent_bounded_queue<boost::function<void()>> items;
    std::atomic<bool> done{false};
    // Declared last because the thread starts at once and uses items, which must already be
    // constructed.
    std::thread consumer{[this] {
        boost::function<void()> f;
        for (;;) {
            items.pop(f);
            // An empty function is the stop signal; the destructor pushes it after the real items,
            // so those run first and join can return.
            if (!f) break;
            f();
            f.clear();
        }
    }};
    ~RawQueue() {
        items.push(boost::function<void()>());
        consumer.join();
    }
};
RawQueue* g_raw = nullptr;

void BM_RawTbbQueuePushPop(benchmark::State& state) {
    if (state.thread_index() == 0) g_raw = new RawQueue;
    const boost::function<void()> item = [] {};
    for (auto _ : state) g_raw->items.push(item);
    if (state.thread_index() == 0) delete g_raw;
}
BENCHMARK(BM_RawTbbQueuePushPop)->Threads(1)->Threads(8)->UseRealTime();

void BM_PushWithFuture(benchmark::State& state) {
    OrderedWorkQueue q("BenchFuture");
    for (auto _ : state) benchmark::DoNotOptimize(q.pushWithFuture([] {}));
    q.terminate(true);
}
BENCHMARK(BM_PushWithFuture);

void BM_PushToRunLatency(benchmark::State& state) {
    OrderedWorkQueue q("BenchLatency");
    std::atomic<bool> ran{false};
    const boost::function<void()> item = [&] { ran.store(true, std::memory_order_release); };
    for (auto _ : state) {
        // The previous item has already run, since its iteration waited for it, so no late store
        // can undo this reset.
        ran.store(false);
        auto start = std::chrono::steady_clock::now();
        q.impl()->push(item);
        while (!ran.load(std::memory_order_acquire)) {
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    q.terminate(true);
}
BENCHMARK(BM_PushToRunLatency)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
