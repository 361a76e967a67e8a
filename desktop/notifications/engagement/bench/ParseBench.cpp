// The answer reader on a 1 MiB document, next to nlohmann-json parsing the
// same text into its own value (the floor to reach 0.8x of).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "foundation/json/detail/parse.h"

namespace {

// An answer-like document of about 1 MiB: members holding texts with
// escapes, numbers, literals, nested objects and arrays.
const std::string& document() {
    static const std::string doc = [] {
        std::string s = "{\"shouldShow\":true,\"settingValue\":\"new\",\"items\":[";
        for (int i = 0; s.size() < (1u << 20) - 200; ++i) {
            if (i) s += ',';
            s += "{\"id\":" + std::to_string(i) + ",\"name\":\"item \\\"" + std::to_string(i) +
                 "\\\" caf\\u00e9\",\"score\":" + std::to_string(i * 0.25) +
                 ",\"flags\":[true,false,null],\"tags\":[\"a\",\"bb\",\"ccc\"],\"pos\":{\"x\":-1.5e3,\"y\":42}}";
        }
        s += "]}";
        return s;
    }();
    return doc;
}

void BM_ParseObject(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        foundation::json::Object out;
        const char* cursor = text.data();
        const int status = foundation::json::detail::parse_object(out, cursor, text.data() + text.size(), false);
        if (status != 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ParseObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
