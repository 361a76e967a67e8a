// Lines per second on the caller's thread of the spdlog back end writing to a
// file, against plain spdlog async with the same pattern (its two custom
// flags included), queue (8192 records, one worker, made once for the whole
// run as the back end's is), overflow policy (overrun the oldest), sink and
// flush level (every record). Three regimes, each a pair:
//   Overrun   200000 lines back to back: the queue stays full, the caller
//             overwrites the oldest record while the worker writes; the
//             caller's rate depends on how often it meets the worker on the
//             queue's lock, so it swings from run to run.
//   Burst     bursts of 4096 lines (half the queue), the queue drained between
//             bursts outside the timing: nothing is dropped (delivered_share 1).
//   Stalled   the worker held on the sink's lock, so the queue is full and no
//             other thread touches it: the caller's own cost per line alone.
//             BM_Context_Stalled calls the back end's context manager
//             directly (no Logger, no LogStream): the back end's share of it.
// Plain spdlog is called two ways: with the finished text as the payload
// (BM_Plain_*, no line built at all) and formatting "{}" with it
// (BM_PlainFormat_*, its line built on the caller's thread as a spdlog user
// builds one; the front end builds its line from operator<< the same way).
// "delivered" counts the lines that reached the file.
//
//   build/runtime/soa/logging/svc_logging_spdlog_bench
//   (10 repetitions and aggregates only unless the command line says otherwise)

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "BenchReport.h"
#include "SpdlogBackend.h"
#include "vy/soa/log/Logger.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%*] [%n] [%^%&%$] %v";
const std::string kText = "sensor 17 reading 42.125 within limits, next sample due";
constexpr std::size_t kQueueRecords = 8192;
constexpr std::int64_t kLines = 200000;
constexpr std::int64_t kBurst = 4096;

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

// The lock a file sink's worker takes to write: held, it stalls the worker.
struct SinkLock : spdlog::sinks::base_sink<std::mutex> {
    static std::mutex& Of(const spdlog::sink_ptr& sink) {
        auto& base = dynamic_cast<spdlog::sinks::base_sink<std::mutex>&>(*sink);
        return base.*(&SinkLock::mutex_);
    }
};

// One side of a comparison: how a line is logged, and its queue and sink.
struct Subject {
    std::function<void()> logLine;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    spdlog::sink_ptr sink;
    fs::path file;
};

fs::path gDir;

std::uintmax_t FileSize(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

std::size_t LinesFrom(const fs::path& path, std::uintmax_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::size_t n = 0;
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        n += static_cast<std::size_t>(std::count(buf, buf + in.gcount(), '\n'));
        if (!in) break;
    }
    return n;
}

// The queue is empty and the worker has written the record it took last.
void Drain(const Subject& s) {
    while (s.pool->queue_size() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::lock_guard<std::mutex> written(SinkLock::Of(s.sink));
}

Subject& BackendSubject() {
    static Subject s = [] {
        auto& logger = vy::soa::log::CreateLogger("BNCH", "bench", vy::soa::log::LogLevel::Info);
        const auto backend = vy::soa::log::GetSpdlogBackend();
        return Subject{[&logger] { logger.LogInfo() << kText; }, backend->ThreadPool(), backend->Sinks().front(),
                       gDir / "backend.log"};
    }();
    return s;
}

// The back end's context manager of its own, fed the finished text.
Subject& ContextSubject() {
    static Subject s = [] {
        auto context = std::make_shared<vy::soa::log::SpdlogContextManager>();
        if (!context->RegisterContext("BNCH", "bench")) std::abort();
        const auto backend = vy::soa::log::GetSpdlogBackend();
        return Subject{[context] { context->Log(vy::soa::log::LogLevel::Info, kText); }, backend->ThreadPool(),
                       backend->Sinks().front(), gDir / "backend.log"};
    }();
    return s;
}

// Plain spdlog's logger, queue and sink, shared by both ways of calling it.
Subject PlainSetUp(std::shared_ptr<spdlog::async_logger>& logger) {
    const fs::path file = gDir / "plain.log";
    auto pool = std::make_shared<spdlog::details::thread_pool>(kQueueRecords, 1);
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink<std::mutex>>(file.string(), false);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    formatter->add_flag<AppId>('*').add_flag<LevelName>('&').set_pattern(kPattern);
    sink->set_formatter(std::move(formatter));
    logger = std::make_shared<spdlog::async_logger>("BNCH", sink, pool, spdlog::async_overflow_policy::overrun_oldest);
    logger->set_level(spdlog::level::trace);
    logger->flush_on(spdlog::level::trace);
    return Subject{{}, pool, sink, file};
}

std::shared_ptr<spdlog::async_logger>& PlainLogger() {
    static std::shared_ptr<spdlog::async_logger> logger;
    return logger;
}

// The finished text as the record's payload: no line is built at all.
Subject& PlainSubject() {
    static Subject s = [] {
        Subject subject = PlainSetUp(PlainLogger());
        subject.logLine = [] { PlainLogger()->log(spdlog::level::info, spdlog::string_view_t(kText)); };
        return subject;
    }();
    return s;
}

// As a spdlog user builds a line: formatted into spdlog's buffer on the
// caller's thread, the work the front end's operator<< stands for.
Subject& PlainFormatSubject() {
    static Subject s = [] {
        Subject subject = PlainSubject();
        subject.logLine = [] { PlainLogger()->info("{}", kText); };
        return subject;
    }();
    return s;
}

void Delivered(benchmark::State& state, const Subject& s, std::uintmax_t before, double lines) {
    Drain(s);
    const auto delivered = static_cast<double>(LinesFrom(s.file, before));
    state.counters["delivered"] = delivered;
    state.counters["delivered_share"] = delivered / lines;
}

void Overrun(benchmark::State& state, Subject& s) {
    Drain(s);
    const auto before = FileSize(s.file);
    for (auto _ : state) s.logLine();
    state.SetItemsProcessed(state.iterations());
    Delivered(state, s, before, static_cast<double>(state.iterations()));
}

void Burst(benchmark::State& state, Subject& s) {
    Drain(s);
    const auto before = FileSize(s.file);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < kBurst; ++i) s.logLine();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        Drain(s);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    Delivered(state, s, before, static_cast<double>(state.iterations() * kBurst));
}

void Stalled(benchmark::State& state, Subject& s) {
    Drain(s);
    const auto before = FileSize(s.file);
    {
        std::unique_lock<std::mutex> stall(SinkLock::Of(s.sink));
        // Past the queue's length: from here on every record overwrites one.
        for (std::size_t i = 0; i < 2 * kQueueRecords; ++i) s.logLine();
        for (auto _ : state) s.logLine();
    }
    state.SetItemsProcessed(state.iterations());
    Delivered(state, s, before, static_cast<double>(state.iterations()));
}

void BM_Backend_Overrun(benchmark::State& state) { Overrun(state, BackendSubject()); }
void BM_Plain_Overrun(benchmark::State& state) { Overrun(state, PlainSubject()); }
void BM_PlainFormat_Overrun(benchmark::State& state) { Overrun(state, PlainFormatSubject()); }
void BM_Backend_Burst(benchmark::State& state) { Burst(state, BackendSubject()); }
void BM_Plain_Burst(benchmark::State& state) { Burst(state, PlainSubject()); }
void BM_PlainFormat_Burst(benchmark::State& state) { Burst(state, PlainFormatSubject()); }
void BM_Backend_Stalled(benchmark::State& state) { Stalled(state, BackendSubject()); }
void BM_Plain_Stalled(benchmark::State& state) { Stalled(state, PlainSubject()); }
void BM_PlainFormat_Stalled(benchmark::State& state) { Stalled(state, PlainFormatSubject()); }
void BM_Context_Stalled(benchmark::State& state) { Stalled(state, ContextSubject()); }

BENCHMARK(BM_Backend_Overrun)->Iterations(kLines)->UseRealTime();
BENCHMARK(BM_Plain_Overrun)->Iterations(kLines)->UseRealTime();
BENCHMARK(BM_PlainFormat_Overrun)->Iterations(kLines)->UseRealTime();
BENCHMARK(BM_Backend_Burst)->Iterations(kLines / kBurst)->UseManualTime();
BENCHMARK(BM_Plain_Burst)->Iterations(kLines / kBurst)->UseManualTime();
BENCHMARK(BM_PlainFormat_Burst)->Iterations(kLines / kBurst)->UseManualTime();
BENCHMARK(BM_Backend_Stalled)->Iterations(kLines)->UseRealTime();
BENCHMARK(BM_Plain_Stalled)->Iterations(kLines)->UseRealTime();
BENCHMARK(BM_PlainFormat_Stalled)->Iterations(kLines)->UseRealTime();
BENCHMARK(BM_Context_Stalled)->Iterations(kLines)->UseRealTime();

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
    // Both sides exist before the first run, so neither pays its set-up in it.
    BackendSubject();
    ContextSubject();
    PlainSubject();
    PlainFormatSubject();
    vy::soa::log::bench::RunAndCompare(argc, argv,
                                       {{"BM_Backend_Overrun", "BM_Plain_Overrun"},
                                        {"BM_Backend_Burst", "BM_Plain_Burst"},
                                        {"BM_Backend_Stalled", "BM_Plain_Stalled"},
                                        {"BM_Context_Stalled", "BM_Plain_Stalled"},
                                        {"BM_Backend_Overrun", "BM_PlainFormat_Overrun"},
                                        {"BM_Backend_Burst", "BM_PlainFormat_Burst"},
                                        {"BM_Backend_Stalled", "BM_PlainFormat_Stalled"}},
                                       0.9, {"--benchmark_repetitions=10", "--benchmark_report_aggregates_only=true"});
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(gDir);
    return 0;
}
