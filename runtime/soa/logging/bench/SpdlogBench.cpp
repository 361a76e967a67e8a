// Lines per second of the spdlog back end writing to a file, against plain
// spdlog async with the same pattern (its two custom flags included), queue
// (8192 records, one worker), overflow policy (overrun the oldest) and flush
// level (every record). Both count the lines that reached the file.
//
//   build/runtime/soa/logging/svc_logging_spdlog_bench

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "SpdlogBackend.h"
#include "vy/soa/log/Logger.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%*] [%n] [%^%&%$] %v";
const std::string kText = "sensor 17 reading 42.125 within limits, next sample due";

class AppId : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        dest.append(id_.data(), id_.data() + id_.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<AppId>(); }

private:
    std::string id_ = "BNCH";
};

class LevelName : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = vy::soa::log::LevelName(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelName>(); }
};

std::size_t CountLines(const fs::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// The file has stopped growing: the worker has written what it kept.
std::size_t SettledLines(const fs::path& path) {
    std::size_t last = CountLines(path);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = CountLines(path);
        if (now == last) return now;
        last = now;
    }
}

fs::path gDir;

void BM_SpdlogBackendToFile(benchmark::State& state) {
    const fs::path file = gDir / "backend.log";
    const std::size_t before = CountLines(file);
    auto& logger = vy::soa::log::CreateLogger("BNCH", "bench", vy::soa::log::LogLevel::Info);
    for (auto _ : state) logger.LogInfo() << kText;
    state.SetItemsProcessed(state.iterations());
    const auto delivered = SettledLines(file) - before;
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["delivered_share"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
}

void BM_PlainSpdlogAsyncToFile(benchmark::State& state) {
    const fs::path file = gDir / "plain.log";
    fs::remove(file);
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink<std::mutex>>(file.string(), false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    formatter->add_flag<AppId>('*').add_flag<LevelName>('&').set_pattern(kPattern);
    sink->set_formatter(std::move(formatter));
    auto logger =
        std::make_shared<spdlog::async_logger>("BNCH", sink, pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    for (auto _ : state) logger->log(spdlog::level::info, spdlog::string_view_t(kText));
    state.SetItemsProcessed(state.iterations());
    logger.reset();
    pool.reset();  // drains and joins
    const auto delivered = CountLines(file);
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["delivered_share"] = static_cast<double>(delivered) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SpdlogBackendToFile)->Iterations(200000)->Repetitions(15)->UseRealTime()->ReportAggregatesOnly(true);
BENCHMARK(BM_PlainSpdlogAsyncToFile)->Iterations(200000)->Repetitions(15)->UseRealTime()->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    gDir = fs::temp_directory_path() / ("svc-spdlog-bench-" + std::to_string(getpid()));
    fs::create_directories(gDir);
    {
        std::ofstream manifest(gDir / "ExecutionManifest.json");
        manifest << R"({"Process": {"LogBackend": "spdlog", "LogMode": "File", "ApplicationID": "BNCH",)"
                 << R"( "LogFilePath": ")" << (gDir / "backend.log").string() << R"("}})";
    }
    fs::current_path(gDir);
    vy::soa::log::bench::RunAndCompare(argc, argv,
                                       "BM_SpdlogBackendToFile/iterations:200000/repeats:15/real_time_median",
                                       "BM_PlainSpdlogAsyncToFile/iterations:200000/repeats:15/real_time_median", 0.9);
    fs::remove_all(gDir);
    return 0;
}
