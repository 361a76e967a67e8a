// GetBundles and bundle event delivery with 200 installed bundles, a tenth
// of them gated by a control that is off, with the gate started and without
// it (the floor). Every bundle is recorded before the timing starts.
//   featuregate_bench --benchmark_filter=.
#include <benchmark/benchmark.h>

#include "GateFixture.h"

namespace {

using cppms::test::GateWorld;

constexpr int kBundles = 200;

std::unique_ptr<GateWorld> makeWorld(bool withGate) {
    auto world = std::make_unique<GateWorld>(withGate);
    for (int i = 0; i < kBundles; ++i)
        world->install(i, i % 10 == 0 ? R"({"bundle": ["FgBenchOff"]})" : "");
    world->context.GetBundles();  // records every bundle
    return world;
}

void GetBundles(benchmark::State& state) {
    auto world = makeWorld(state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(world->context.GetBundles());
    state.SetLabel(state.range(0) ? "gate" : "no gate");
}
BENCHMARK(GetBundles)->Arg(0)->Arg(1);

// Start and stop of one ungated bundle: four events through the hooks to
// the fixture's listener.
void EventDelivery(benchmark::State& state) {
    auto world = makeWorld(state.range(0) != 0);
    auto bundle = world->context.GetBundles().back();
    for (auto _ : state) {
        bundle.Start();
        bundle.Stop();
        std::lock_guard<std::mutex> lock(world->mutex);
        world->heard.clear();
    }
    state.SetLabel(state.range(0) ? "gate" : "no gate");
}
BENCHMARK(EventDelivery)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
