// Caller-side lines per second of the DLT back end against raw DLT_LOG of
// the same string, both into a dlt-daemon of their own on loopback, and the
// lines the daemon passed on for each. Run it inside a private network
// namespace, as the tests run:
//
//   scripts/in-netns build/runtime/soa/logging/svc_logging_dlt_bench

#include <benchmark/benchmark.h>
#include <dlt/dlt.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "vy/soa/log/Logger.h"
#include "vy/testing/DltDaemon.h"

namespace {

namespace fs = std::filesystem;

const std::string kText = "sensor 17 reading 42.125 within limits, next sample due";

vy::testing::DltDaemon* gDaemon = nullptr;
DltContext gRawContext;

// The receiver has stopped printing lines of this context.
std::size_t SettledLines(const std::string& contextId) {
    std::size_t last = gDaemon->receivedLines(contextId).size();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t now = gDaemon->receivedLines(contextId).size();
        if (now == last) return now;
        last = now;
    }
}

void Delivered(benchmark::State& state, const std::string& contextId, std::size_t before) {
    state.SetItemsProcessed(state.iterations());
    const auto delivered = SettledLines(contextId) - before;
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["delivered_share"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
}

void BM_DltBackend(benchmark::State& state) {
    auto& logger = vy::soa::log::CreateLogger("BKND", "bench", vy::soa::log::LogLevel::Info);
    const std::size_t before = gDaemon->receivedLines("BKND").size();
    for (auto _ : state) logger.LogInfo() << kText;
    Delivered(state, "BKND", before);
}

void BM_RawDltLog(benchmark::State& state) {
    const std::size_t before = gDaemon->receivedLines("RAWL").size();
    for (auto _ : state) DLT_LOG(gRawContext, DLT_LOG_INFO, DLT_STRING(kText.c_str()));
    Delivered(state, "RAWL", before);
}

BENCHMARK(BM_DltBackend)->Iterations(100000)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_RawDltLog)->Iterations(100000)->Repetitions(5)->UseRealTime()->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("svc-dlt-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        std::ofstream manifest(dir / "ExecutionManifest.json");
        manifest << R"({"Process": {"LogBackend": "DLT", "LogMode": "Network", "ApplicationID": "BNCH"}})";
    }
    fs::current_path(dir);
    vy::testing::DltDaemon daemon;
    gDaemon = &daemon;
    daemon.exportEnv();
    // The back end registers the application; the raw context joins it.
    vy::soa::log::CreateLogger("BKND", "bench", vy::soa::log::LogLevel::Info);
    dlt_register_context_ll_ts(&gRawContext, "RAWL", "raw", DLT_LOG_VERBOSE, DLT_TRACE_STATUS_OFF);

    vy::soa::log::bench::RunAndCompare(argc, argv, "BM_DltBackend/iterations:100000/repeats:5/real_time_median",
                                       "BM_RawDltLog/iterations:100000/repeats:5/real_time_median", 0.9);
    dlt_unregister_context(&gRawContext);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}
