// convertDataFromClient of a full-HD colour frame next to a tiny one: the
// frame bytes move by pointer, so both should cost the same.
//   build/plugins/frame_sink_converter/convert_frame_bench
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "asyncioplugin/kit/device/TPointerProperty.h"
#include "video/DataBuffer.h"
#include "writer/CoderConverter.h"

namespace {

using asyncioplugin::interfaces::converter::IConverter;
using asyncioplugin::kit::device::TPointerProperty;

// Loads the plug-in and makes one converter. A missing library, a missing symbol or a result other
// than 1 ends the process with status 1. The library stays open because the converter's code lives
// in it.
IConverter* loadConverter() {
    void* library = dlopen(VY_CONVERTER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    auto create =
        library ? reinterpret_cast<writer::CreateConverterFunction>(dlsym(library, "createConverter")) : nullptr;
    IConverter* converter = nullptr;
    if (create == nullptr || create(&converter) != 1) {
        std::fprintf(stderr, "cannot load %s: %s\n", VY_CONVERTER_PLUGIN, dlerror());
        std::exit(1);
    }
    return converter;
}

// The converter takes a dimension only as an array of exactly one double.
std::unique_ptr<TPointerProperty<double>> one(const char* name, double value) {
    auto array = std::make_unique<double[]>(1);
    array[0] = value;
    return std::make_unique<TPointerProperty<double>>(name, std::move(array), 1);
}

void convertFrame(benchmark::State& state) {
    // Static, so the library is loaded once for all runs and outside the timed loop.
    static IConverter* const converter = loadConverter();
    const auto height = static_cast<std::uint64_t>(state.range(0));
    const auto width = static_cast<std::uint64_t>(state.range(1));
    const auto bands = static_cast<std::uint64_t>(state.range(2));
    const std::uint64_t bytes = height * width * bands;
    auto h = one("Height", double(height)), w = one("Width", double(width)), b = one("NumBands", double(bands));
    TPointerProperty<unsigned char> data("Data", std::make_unique<unsigned char[]>(bytes), bytes);
    // The list holds plain pointers; the properties stay owned by this function and are reused in
    // every round.
    const writer::CoderPropertyList list{
        {"Height", h.get()}, {"Width", w.get()}, {"NumBands", b.get()}, {"Data", &data}};
    for (auto _ : state) {
        auto* frame = static_cast<video::DataBuffer*>(converter->convertDataFromClient(&list));
        benchmark::DoNotOptimize(frame->data.get());
        // Hand the bytes back for the next round, as a new frame would bring them.
        data.data.reset(frame->data.release());
        // The conversion set the count to 0; left so, the next round would be refused for holding
        // too few elements.
        data.count = bytes;
        // The frame gave its bytes back above, so destroying it does not free them.
        frame->destroy();
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
}

// 1080 * 1920 * 3 is 6,220,800 bytes against 8 * 8 * 1, which is 64.
BENCHMARK(convertFrame)->Args({1080, 1920, 3})->Args({8, 8, 1});

}  // namespace

BENCHMARK_MAIN();
