// Round trips of one block between a RawDataStreamClient and a
// RawDataStreamServer on one machine, next to a plain TCP socket ping-pong of
// the same sizes and socket options (none set), and their ratio.
//
//   scripts/in-netns build/runtime/adaptive/com/bench/raw_stream_bench
//
// The library logs every read on standard output, so the program sends its
// standard output to /dev/null and its table to standard error. Run it in a
// network namespace of its own: the streams take the fixed ports from 51234.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ara/com/raw/raw_data_stream_client.h>
#include <ara/com/raw/raw_data_stream_server.h>

namespace {

using namespace ara::com::raw;

const ara::core::InstanceSpecifier kInstance("Bench/RawStream");

// A block travels in the buffer the stream handed out: the first read's
// buffer has the block's length, the bytes of any later reads are moved up
// into it, and the write hands it back. So the program copies only what a
// short first read left over, and the figure is the library's.
using Block = ara::com::SamplePtr<std::uint8_t[]>;

Block firstBlock(std::size_t n) {
    Block block(new std::uint8_t[n]);
    std::memset(block.get(), 'x', n);
    return block;
}

// Reads exactly n bytes (a read returns what the socket has); false at the end.
template <typename Stream>
bool readBlock(Stream& stream, std::size_t n, Block& block) {
    auto first = stream.ReadData(n);
    if (!first.HasValue() || first.Value().numberOfBytes == 0) return false;
    block = std::move(first.Value().data);
    std::size_t got = first.Value().numberOfBytes;
    while (got < n) {
        auto r = stream.ReadData(n - got);
        if (!r.HasValue() || r.Value().numberOfBytes == 0) return false;
        std::memcpy(block.get() + got, r.Value().data.get(), r.Value().numberOfBytes);
        got += r.Value().numberOfBytes;
    }
    return true;
}

void BM_RawStreamRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    RawDataStreamServer server(kInstance);
    std::thread echo([&] {
        if (!server.WaitForConnection().HasValue()) return;
        Block block;
        while (readBlock(server, n, block)) {
            if (!server.WriteData(std::move(block), n).HasValue()) break;
        }
        (void)server.Shutdown();
    });
    RawDataStreamClient client(kInstance);
    while (!client.Connect().HasValue()) {
        // The echo thread is not listening yet: a refused socket may try again.
        std::this_thread::yield();
    }
    Block block = firstBlock(n);
    for (auto _ : state) {
        if (!client.WriteData(std::move(block), n).HasValue() || !readBlock(client, n, block)) {
            state.SkipWithError("stream broke");
            break;
        }
    }
    (void)client.Shutdown();
    echo.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 2));
}

bool readAll(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const char* buf, std::size_t n) {
    std::size_t sent = 0;
    while (sent < n) {
        const ssize_t r = send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0) return false;
        sent += static_cast<std::size_t>(r);
    }
    return true;
}

void BM_PlainSocketRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::string out(n, 'x'), in(n, '\0');
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 3) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        state.SkipWithError("no listening socket");
        close(listener);
        return;
    }
    std::thread echo([&] {
        const int fd = accept(listener, nullptr, nullptr);
        std::string buf(n, '\0');
        while (readAll(fd, buf.data(), n) && sendAll(fd, buf.data(), n)) {
        }
        close(fd);
    });
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect failed");
    for (auto _ : state) {
        if (!sendAll(fd, out.data(), n) || !readAll(fd, in.data(), n)) {
            state.SkipWithError("socket broke");
            break;
        }
    }
    close(fd);
    echo.join();
    close(listener);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 2));
}

BENCHMARK(BM_RawStreamRoundTrip)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PlainSocketRoundTrip)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();

// The console table, then one line per size: stream time over plain time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // With repetitions the median stands for a size; otherwise its one run.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
            const std::string name = run.run_name.function_name;
            const long long size = std::stoll(run.run_name.args);
            if (!median && medians_.count({name, size})) continue;
            if (median) medians_.insert({name, size});
            times_[size][name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        GetOutputStream() << "\nsize      stream/plain  (floor: 1.20)\n";
        for (const auto& [size, byName] : times_) {
            const auto raw = byName.find("BM_RawStreamRoundTrip");
            const auto plain = byName.find("BM_PlainSocketRoundTrip");
            if (raw == byName.end() || plain == byName.end()) continue;
            const double ratio = raw->second / plain->second;
            GetOutputStream() << std::left << std::setw(10) << size << std::setprecision(3) << ratio
                              << (ratio <= 1.2 ? "  within" : "  ABOVE") << '\n';
        }
    }

private:
    std::map<long long, std::map<std::string, double>> times_;
    std::set<std::pair<std::string, long long>> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
        std::perror("/dev/null");
        return 1;
    }
    RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
