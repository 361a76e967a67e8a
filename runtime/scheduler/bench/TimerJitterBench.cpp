// Wake-up jitter of the base-rate timers: |interval - period| between
// consecutive returns of wait, and overruns, for the polling timer, the
// pulse timer and a plain timerfd loop (the floor).
//
//   rt_TimerJitterBench [--ticks N] [--periods-us 1000,500,100]
//                       [--policy SCHED_FIFO|SCHED_RR|SCHED_OTHER] [--priority P]
//                       [--cpu N] [--timers polling,pulse,variable,timerfd] [--tsv]
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/PollingTimer.h"
#include "vy/scheduler/ProcessUtils.h"
#include "vy/scheduler/PulseTimer.h"
#include "vy/scheduler/VariableStepPulseTimer.h"

using namespace vy::scheduler;

namespace {

// Measures how evenly several timers wake a thread at given periods. main reads the options, then
// holds the CPU latency request, pins the thread, locks memory and sets the scheduling policy, all
// before the first timer exists, so each run sees the same conditions. For every period and timer
// name a run function starts the timer and hands measure a callable that waits for one tick and
// returns the periods missed. measure fills a Result, and main prints one row of percentiles from
// it.
struct Options {
    int ticks = 10000;
    std::vector<std::uint64_t> periodsUs{1000, 500, 100};
    std::string policy = "SCHED_OTHER";
    int priority = 80;
    int cpu = -1;
    std::vector<std::string> timers{"polling", "pulse", "variable", "timerfd"};
    bool tsv = false;
};

struct Result {
    std::vector<std::uint64_t> deviations;  // ns
    long overruns = 0;                      // waits that reported missed periods
    long missed = 0;                        // periods missed in all
};

// An empty text gives an empty list, and a trailing comma adds no empty entry.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        parts.push_back(part);
    }
    return parts;
}

// Subtracts the smaller from the larger because the values are unsigned: 980000 against 1000000
// gives 20000, not a wrapped number.
std::uint64_t absDiff(std::uint64_t interval, std::uint64_t period) {
    return interval > period ? interval - period : period - interval;
}

// Calls wait ticks + 1 times and records ticks deviations. Intervals run from return to return, so
// on a fixed 1000 us grid a single wake-up 50 us late gives intervals of 1050 and 950 us and
// counts as two deviations of 50 us.
template <typename Wait>
Result measure(std::uint64_t periodNs, int ticks, Wait wait) {
    Result r;
    // Reserved up front so that no push_back allocates between two waits.
    r.deviations.reserve(static_cast<std::size_t>(ticks));
    wait();  // the first tick has no interval before it
    std::uint64_t previous = monotonicNowNs();
    for (int i = 0; i < ticks; ++i) {
        const long missed = wait();
        // Read directly after wait returns; the bookkeeping below then falls into the time before
        // the next tick.
        const std::uint64_t now = monotonicNowNs();
        r.deviations.push_back(absDiff(now - previous, periodNs));
        previous = now;
        // A wait that reports 3 missed periods adds 1 to overruns and 3 to missed.
        if (missed > 0) {
            ++r.overruns;
            r.missed += missed;
        }
    }
    return r;
}

Result runPolling(std::uint64_t periodNs, int ticks) {
    PollingTimer timer(periodNs);
    timer.start();
    return measure(periodNs, ticks, [&] { return static_cast<long>(timer.wait()); });
}

Result runPulse(std::uint64_t periodNs, int ticks) {
    PulseTimer timer(periodNs);
    timer.start();
    Result r = measure(periodNs, ticks, [&] { return static_cast<long>(timer.wait()); });
    timer.stop();
    return r;
}

// Re-armed one step at a time, as the base rate does when it skips ticks.
Result runVariable(std::uint64_t periodNs, int ticks) {
    VariableStepPulseTimer timer(periodNs);
    timer.start();
    const std::uint64_t begin = monotonicNowNs();
    std::uint64_t intervals = 0;
    Result r = measure(periodNs, ticks, [&] {
        const long missed = timer.wait();
        // Arms the next single step after each wait, including the first one that measure
        // discards.
        timer.setNextWakeup(1);
        // Missed periods count as elapsed ones, so the mean below stays comparable with the
        // period: 100 waits with 2 missed make 102 intervals. At least two waits take place, so
        // the division is never by zero.
        intervals += 1 + static_cast<std::uint64_t>(missed);
        return missed;
    });
    timer.stop();
    // Goes to stderr to keep the table or the TSV on stdout free of other lines.
    std::fprintf(stderr, "variable-step mean interval %.2f us over %llu periods\n",
                 static_cast<double>(monotonicNowNs() - begin) / static_cast<double>(intervals) / 1000.0,
                 static_cast<unsigned long long>(intervals));
    return r;
}

// The kernel's periodic timer without any scheduler class around it, as the reference for the
// other rows.
Result runTimerfd(std::uint64_t periodNs, int ticks) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    itimerspec spec{};
    // timespec wants seconds and the rest apart: 1500000000 ns becomes 1 s and 500000000 ns.
    spec.it_interval.tv_sec = static_cast<time_t>(periodNs / 1000000000ULL);
    spec.it_interval.tv_nsec = static_cast<long>(periodNs % 1000000000ULL);
    spec.it_value = now;
    spec.it_value.tv_nsec += 2000000;
    // tv_nsec must stay below one second or the call that arms the timer rejects it. From
    // 999000000, adding 2 ms gives 1001000000, which becomes 1000000 with one second carried.
    if (spec.it_value.tv_nsec >= 1000000000L) {
        spec.it_value.tv_nsec -= 1000000000L;
        ++spec.it_value.tv_sec;
    }
    // An absolute first expiry 2 ms ahead, on the same clock as now; later expiries follow at
    // whole intervals from it, however late a read returns.
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    Result r = measure(periodNs, ticks, [&] {
        // read blocks until at least one expiry and returns how many have passed since the last
        // read, so 1 means on time and 3 means two missed. Both returns are long because the
        // lambda's return type is deduced.
        std::uint64_t count = 0;
        if (read(fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
            return 0L;
        }
        return static_cast<long>(count - 1);
    });
    close(fd);
    return r;
}

// Takes the nearest rank in a sorted copy, leaving the caller's samples in order. For 10000
// values, p 50 picks index 5000, p 99 index 9899 and p 100 the last one, which main prints as the
// maximum.
double percentileUs(std::vector<std::uint64_t> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    std::size_t index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[std::min(index, values.size() - 1)]) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the option's value and moves i past it, so the loop does not read it as an
        // option. Ends the program with code 2 if there is none.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--ticks") {
            o.ticks = std::atoi(next().c_str());
        } else if (arg == "--periods-us") {
            // A given list replaces the default periods instead of adding to them.
            o.periodsUs.clear();
            for (const auto& p : split(next())) {
                o.periodsUs.push_back(std::strtoull(p.c_str(), nullptr, 10));
            }
        } else if (arg == "--policy") {
            o.policy = next();
        } else if (arg == "--priority") {
            o.priority = std::atoi(next().c_str());
        } else if (arg == "--cpu") {
            o.cpu = std::atoi(next().c_str());
        } else if (arg == "--timers") {
            o.timers = split(next());
        } else if (arg == "--tsv") {
            o.tsv = true;
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    // Also catches text that is not a number, which atoi turns into 0.
    if (o.ticks < 1) {
        std::fprintf(stderr, "--ticks must be at least 1\n");
        return 2;
    }
    // Hold the same CPU latency request as cyclictest for the whole run
    // (released when the descriptor closes at exit).
    const int latencyFd = ::open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    if (latencyFd >= 0) {
        const std::int32_t zero = 0;
        (void)!::write(latencyFd, &zero, sizeof zero);
    }
    // The default of -1 leaves the affinity alone. A failed pin ends the run, since the rows would
    // not describe the CPU asked for.
    if (o.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(o.cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "cannot pin to CPU %d: %s\n", o.cpu, std::strerror(errno));
            return 1;
        }
    }
    if (o.policy != "SCHED_OTHER") {
        // MCL_FUTURE also covers the sample buffers allocated later, so their pages are not
        // faulted in during a measurement. Failure here is tolerated, whereas a refused policy
        // below ends the program.
        if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
            std::fprintf(stderr, "mlockall: %s (continuing)\n", std::strerror(errno));
        }
        try {
            setScheduling(o.policy, o.priority);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot set %s: %s\n", o.policy.c_str(), e.what());
            return 1;
        }
    }
    if (!o.tsv) {
        std::printf("%-10s %9s %7s %9s %9s %9s %9s %9s %8s\n", "timer", "period_us", "ticks", "p50_us", "p99_us",
                    "p99.9_us", "max_us", "overruns", "missed");
    }
    for (const std::uint64_t periodUs : o.periodsUs) {
        const std::uint64_t periodNs = periodUs * 1000;
        for (const auto& name : o.timers) {
            Result r;
            if (name == "polling") {
                r = runPolling(periodNs, o.ticks);
            } else if (name == "pulse") {
                r = runPulse(periodNs, o.ticks);
            } else if (name == "variable") {
                r = runVariable(periodNs, o.ticks);
            } else if (name == "timerfd") {
                r = runTimerfd(periodNs, o.ticks);
            } else {
                std::fprintf(stderr, "unknown timer %s\n", name.c_str());
                return 2;
            }
            // Both formats take the same nine arguments in the same order; a new column has to go
            // into both and into the header above.
            const char* format = o.tsv ? "%s\t%llu\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\t%ld\n"
                                       : "%-10s %9llu %7d %9.1f %9.1f %9.1f %9.1f %9ld %8ld\n";
            std::printf(format, name.c_str(), static_cast<unsigned long long>(periodUs), o.ticks,
                        percentileUs(r.deviations, 50), percentileUs(r.deviations, 99),
                        percentileUs(r.deviations, 99.9), percentileUs(r.deviations, 100), r.overruns, r.missed);
            // Shows each row as soon as it is ready, also when stdout is a pipe.
            std::fflush(stdout);
        }
    }
    if (o.policy != "SCHED_OTHER") {
        setScheduling("SCHED_OTHER", 0);
    }
    return 0;
}
