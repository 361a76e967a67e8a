// The activity log's costs: what a caller pays to enqueue a record (alone
// and from 8 threads at once, behind a sink that keeps up and behind one that
// does not; median, 99th percentile and worst call), and the lines per second
// the writer sustains into a tmpfs folder, paced by flushes and flooded,
// next to the floor: a plain loop that formats the same lines and appends
// each batch of 1000 with one open and one close.
//
//   prefsync_journal_bench [--benchmark_filter=...]
//   SYNCLOG_BENCH_DIR=/dev/shm (default) picks the folder.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fl/i18n/utf.h"
#include "settings/synclog/FileWriter.h"
#include "settings/synclog/SettingsSyncLogWriterQueue.h"

namespace {

using namespace settings::synclog;

constexpr std::size_t kBatch = 1000;

Record sampleRecord(int n) {
    Record r;
    r.time = recordTimeNow();
    r.function = SyncFunction::SetSyncedSettings;
    r.action = SyncAction::Compare;
    r.result = SyncResult::OutOfSync;
    r.subject = u"editor.fontSize";
    r.detail = "cloud=12 local=" + std::to_string(n);
    return r;
}

class DiscardingSink : public IRecordSink {
public:
    void writeBatch(std::deque<Record>&) override {}
};

// Counts what reaches the file writer.
class CountingSink : public IRecordSink {
public:
    CountingSink(std::unique_ptr<IRecordSink> inner, std::atomic<std::uint64_t>& count)
        : inner_(std::move(inner)), count_(count) {}
    void writeBatch(std::deque<Record>& batch) override {
        count_ += batch.size();
        inner_->writeBatch(batch);
    }

private:
    std::unique_ptr<IRecordSink> inner_;
    std::atomic<std::uint64_t>& count_;
};

std::string benchFolder(const std::string& name) {
    const char* base = std::getenv("SYNCLOG_BENCH_DIR");
    std::string dir =
        std::string(base && *base ? base : "/dev/shm") + "/synclog-bench-" + std::to_string(::getpid()) + "-" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::unique_ptr<SettingsSyncLogWriterQueue> sharedQueue;
std::atomic<std::uint64_t> sharedWritten{0};
std::string sharedFolder;

// Arg 0: a sink that discards; arg 1: the file writer into the tmpfs folder,
// which cannot keep up, so the queue runs full and sheds records.
void BM_Enqueue(benchmark::State& state) {
    if (state.thread_index() == 0) {
        sharedWritten = 0;
        std::unique_ptr<IRecordSink> sink;
        if (state.range(0) == 1) {
            sharedFolder = benchFolder("enqueue");
            sink = std::make_unique<FileWriter>(fl::filesystem::basic_path(fl::i18n::to_ustring(sharedFolder)),
                                                "0a1b2c3d", "20261226-193549", ::getpid(), nullptr, Limits{}, "bench");
        } else {
            sink = std::make_unique<DiscardingSink>();
        }
        sharedQueue = std::make_unique<SettingsSyncLogWriterQueue>(
            1000, std::make_unique<CountingSink>(std::move(sink), sharedWritten));
    }
    std::vector<std::uint32_t> took;
    took.reserve(1 << 22);
    int n = 0;
    for (auto _ : state) {
        Record r = sampleRecord(n++);
        const auto start = std::chrono::steady_clock::now();
        sharedQueue->enqueue(std::move(r));
        const auto ns = (std::chrono::steady_clock::now() - start).count();
        if (took.size() < took.capacity())
            took.push_back(static_cast<std::uint32_t>(std::min<std::int64_t>(ns, UINT32_MAX)));
    }
    std::sort(took.begin(), took.end());
    if (!took.empty()) {
        state.counters["p50_ns"] = benchmark::Counter(took[took.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_ns"] = benchmark::Counter(took[took.size() * 99 / 100], benchmark::Counter::kAvgThreads);
        state.counters["max_us"] = benchmark::Counter(took.back() / 1000.0, benchmark::Counter::kAvgThreads);
    }
    if (state.thread_index() == 0) {
        sharedQueue->shutdown();
        const double offered = static_cast<double>(state.iterations()) * state.threads();
        state.counters["kept_pct"] = 100.0 * static_cast<double>(sharedWritten.load()) / offered;
        sharedQueue.reset();
        if (!sharedFolder.empty()) std::filesystem::remove_all(sharedFolder);
        sharedFolder.clear();
    }
}
BENCHMARK(BM_Enqueue)->ArgName("fileSink")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

// One producer floods the queue; the worker writes what it can keep up with.
void BM_WriterLinesPerSecond(benchmark::State& state) {
    const std::string dir = benchFolder("writer");
    std::atomic<std::uint64_t> lines{0};
    auto fileWriter = std::make_unique<FileWriter>(fl::filesystem::basic_path(fl::i18n::to_ustring(dir)), "0a1b2c3d",
                                                   "20261226-193549", ::getpid(), nullptr, Limits{}, "bench");
    SettingsSyncLogWriterQueue queue(1000, std::make_unique<CountingSink>(std::move(fileWriter), lines));
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) queue.enqueue(sampleRecord(n++));
    }
    queue.shutdown();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["lines_per_s"] = static_cast<double>(lines.load()) / seconds;
    state.counters["kept_pct"] = 100.0 * static_cast<double>(lines.load()) / static_cast<double>(n);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterLinesPerSecond)->UseRealTime()->MinTime(2.0);

// Sustained: batches of 1000 records, each followed by a flush, so the
// queue never runs full and every record reaches the file.
void BM_WriterPacedLinesPerSecond(benchmark::State& state) {
    const std::string dir = benchFolder("paced");
    std::atomic<std::uint64_t> lines{0};
    auto fileWriter = std::make_unique<FileWriter>(fl::filesystem::basic_path(fl::i18n::to_ustring(dir)), "0a1b2c3d",
                                                   "20261226-193549", ::getpid(), nullptr, Limits{}, "bench");
    SettingsSyncLogWriterQueue queue(1000, std::make_unique<CountingSink>(std::move(fileWriter), lines));
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) queue.enqueue(sampleRecord(n++));
        queue.flush();
    }
    queue.shutdown();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["lines_per_s"] = static_cast<double>(lines.load()) / seconds;
    state.counters["kept_pct"] = 100.0 * static_cast<double>(lines.load()) / static_cast<double>(n);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriterPacedLinesPerSecond)->UseRealTime()->MinTime(2.0);

// The floor: the same lines, formatted and appended a batch at a time with
// one open and one close, the file started again past the size limit.
void BM_FloorLinesPerSecond(benchmark::State& state) {
    const std::string dir = benchFolder("floor");
    const std::string path = dir + "/activity.floor.log";
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::deque<Record> batch;
        for (std::size_t i = 0; i < kBatch; ++i) batch.push_back(sampleRecord(n++));
        std::ofstream out(path, bytes >= 131072 ? std::ios::out | std::ios::trunc | std::ios::binary
                                                : std::ios::out | std::ios::app | std::ios::binary);
        if (bytes >= 131072) bytes = 0;
        for (const Record& r : batch) {
            std::string line = formatRecordLine(r, ::getpid(), "0a1b2c3d", 1024);
            line += '\n';
            out.write(line.data(), static_cast<std::streamsize>(line.size()));
            bytes += line.size();
        }
        out.flush();
        lines += batch.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["lines_per_s"] = static_cast<double>(lines) / seconds;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FloorLinesPerSecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
