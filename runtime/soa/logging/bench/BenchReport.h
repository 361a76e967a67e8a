#pragma once
// A console reporter that also keeps each benchmark's rate, so a program can
// print the ratio of two runs against its floor.

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace vy::soa::log::bench {

class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        return it == rates_.end() ? 0.0 : it->second.value;
    }

private:
    std::map<std::string, benchmark::Counter> rates_;
};

// Runs the registered benchmarks with the two programs under comparison
// alternating run by run, so a change in the machine's load falls on both,
// and prints the ratio of ours to the peer's median rate against the floor.
inline void RunAndCompare(int argc, char** argv, const std::string& ours, const std::string& peer, double floor);

inline void PrintRatio(const RateReporter& reporter, const std::string& ours, const std::string& peer, double floor) {
    const double a = reporter.rate(ours);
    const double b = reporter.rate(peer);
    const double ratio = b > 0 ? a / b : 0.0;
    std::cout << "\n"
              << ours << " / " << peer << " (caller-side lines/s): " << ratio << "  floor " << floor << "  "
              << (ratio >= floor ? "ok" : "BELOW FLOOR") << std::endl;
}

inline void RunAndCompare(int argc, char** argv, const std::string& ours, const std::string& peer, double floor) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatio(reporter, ours, peer, floor);
    benchmark::Shutdown();
}

}  // namespace vy::soa::log::bench
