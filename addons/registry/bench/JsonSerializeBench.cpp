// Text form of a 1 MiB document of records, beside nlohmann-json's dump of
// the same document.
//
//   build/addons/registry/addin_json_value_bench

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "foundation/json/Value.h"

namespace {

using foundation::json::Array;
using foundation::json::Object;
using foundation::json::Value;

// Times two JSON writers on equal data and reports each as bytes per second. Both benchmarks fetch
// the same lazily built pair of documents before their timed loops, so building them stays out of
// the results, and neither changes it. The building loop counts towards this target with a rough
// figure for each record, and the real length is measured once at the end.
constexpr std::size_t kTarget = 1 << 20;

struct Documents {
    Value ours;
    nlohmann::json theirs;
    std::size_t size = 0;
};

const Documents& documents() {
    static const Documents d = [] {
        Documents d;
        Array records;
        nlohmann::json theirs = nlohmann::json::array();
        for (long i = 0; d.size < kTarget; ++i) {
            // Quotes, a newline, a tab, a backslash and a two-byte UTF-8 character make both
            // writers go through their escaping work instead of copying plain text.
            std::string name = "add-on \"" + std::to_string(i) + "\"\n\ttab\\path/caf\xc3\xa9";
            Object core{{"identifier", Value("id-" + std::to_string(i))},
                        {"version", Value(std::to_string(i % 7) + ".0." + std::to_string(i % 13))},
                        {"installedDate", Value(1700000000L + i)}};
            Array apps{Value(Object{{"appIdentifier", Value("app" + std::to_string(i))}}),
                       Value(Object{{"appIdentifier", Value("other" + std::to_string(i))}})};
            Object rec{{"addOnsCore", Value(std::move(core))},
                       {"name", Value(name)},
                       {"enableDisableSupported", Value(i % 2 == 0)},
                       {"includedApps", Value(std::move(apps))},
                       {"rating", Value(i * 0.37)},
                       {"size", Value(static_cast<unsigned long>(i) * 1024)}};
            records.push_back(Value(std::move(rec)));

            theirs.push_back(
                {{"addOnsCore",
                  {{"identifier", "id-" + std::to_string(i)},
                   {"installedDate", 1700000000L + i},
                   {"version", std::to_string(i % 7) + ".0." + std::to_string(i % 13)}}},
                 {"enableDisableSupported", i % 2 == 0},
                 {"includedApps",
                  {{{"appIdentifier", "app" + std::to_string(i)}}, {{"appIdentifier", "other" + std::to_string(i)}}}},
                 {"name", name},
                 {"rating", i * 0.37},
                 {"size", static_cast<unsigned long>(i) * 1024}});
            // An estimate for one record, which spares serializing inside the loop: 1048576 / 260
            // is just under 4033, so the loop stops after 4033 records.
            d.size += 260;
        }
        d.ours = Value(std::move(records));
        d.theirs = std::move(theirs);
        // Replaces the estimate with the length really written, because BM_Serialize derives its
        // byte rate from it.
        d.size = foundation::json::serialize(d.ours).size();
        return d;
    }();
    return d;
}

void BM_Serialize(benchmark::State& state) {
    const auto& d = documents();
    for (auto _ : state) benchmark::DoNotOptimize(foundation::json::serialize(d.ours));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size));
}
BENCHMARK(BM_Serialize);

void BM_NlohmannDump(benchmark::State& state) {
    const auto& d = documents();
    for (auto _ : state) benchmark::DoNotOptimize(d.theirs.dump());
    // Uses this writer's own output length, since the two texts need not be equally long; the
    // extra dump runs after timing has ended.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.theirs.dump().size()));
}
BENCHMARK(BM_NlohmannDump);

}  // namespace

BENCHMARK_MAIN();
