#pragma once
// A console reporter that also keeps each benchmark's rate, so a program can
// print the ratio of two runs against its floor.

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <string>
#include <utility>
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
    // The rate of name, or of the median of the runs whose name begins with
    // name + "/" when name itself was not run (repetitions set by a flag).
    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        if (it != rates_.end()) return it->second.value;
        const std::string prefix = name + "/";
        const std::string suffix = "_median";
        for (const auto& [run, counter] : rates_) {
            if (run.compare(0, prefix.size(), prefix) == 0 && run.size() >= suffix.size() &&
                run.compare(run.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return counter.value;
            }
        }
        return 0.0;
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

// The same for several pairs (ours, peer), each ratio printed against the
// floor. The defaults are flags placed before the command line's own, which
// therefore win.
inline void RunAndCompare(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                          double floor, std::vector<std::string> defaults = {}) {
    std::vector<char*> args(argv, argv + argc);
    defaults.insert(defaults.begin(), "--benchmark_enable_random_interleaving=true");
    for (auto it = defaults.rbegin(); it != defaults.rend(); ++it) args.insert(args.begin() + 1, it->data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [ours, peer] : pairs) PrintRatio(reporter, ours, peer, floor);
    benchmark::Shutdown();
}

}  // namespace vy::soa::log::bench
