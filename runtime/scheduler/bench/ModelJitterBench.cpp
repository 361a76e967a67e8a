// Base-rate jitter of a running model next to cyclictest at the same
// settings, and the per-step cost of the service hooks.
//
//   rt_ModelJitterBench [--seconds S] [--no-load] [--no-cyclictest]
//
// Every measurement of a model runs in a child process of this program (one
// run per process). The load is stress-ng on every CPU but the measured one.
// Needs root for SCHED_FIFO; without it the model runs fall back to
// SCHED_OTHER.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <vy/scheduler/ClockUtils.h>
#include <vy/scheduler/RunModel.h>
#include <vy/scheduler/ServiceInServiceManager.h>
#include <vy/scheduler/ServiceManager.h>

using namespace vy::scheduler;

namespace {

// The program plays two roles, chosen at the top of main. As the parent it starts itself again
// with --child for each model run, reads back the RESULT line that the child prints, and sets the
// figures beside cyclictest's for the same period, first without and then with load. As the child
// it runs one model through runModel, takes two clock readings per recorded step and reduces them
// to percentiles afterwards. Parent and child share the order of the arguments and of the RESULT
// fields, so both ends must change together. The bare hook cost is measured in the parent itself.
struct Stats {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Sorts its own copy and picks by index: 5000 samples give p50 from index 2500 and p99 from index
// 4950. Empty input yields all zeros, which also keeps v.back() off an empty vector.
Stats statsOf(std::vector<double> v) {
    Stats s;
    if (v.empty()) {
        return s;
    }
    std::sort(v.begin(), v.end());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    s.max = v.back();
    return s;
}

// Wall-clock time, needed beside the monotonic clock because the pulse grid is aligned to it; the
// lateness in modelChild is taken from this reading.
std::uint64_t realtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

class NoOpService : public ServiceInServiceManager {};

// The registry belongs to the whole process, so services from an earlier call stay in it until it
// is cleared, as hookCostNs does.
void registerNoOpServices(int count) {
    for (int i = 0; i < count; ++i) {
        ServiceInServiceManager::doRegister("noop" + std::to_string(i), [] { return std::make_unique<NoOpService>(); });
    }
}

// ---- child: one model run ------------------------------------------------

struct Samples {
    std::vector<std::uint64_t> mono;
    std::vector<std::uint64_t> real;
};

// Runs one model to its end, then prints the RESULT line that runModelChild parses. The state the
// callbacks touch is static so that lambdas without captures can reach it, which also means one
// run per process.
int modelChild(double period, const std::string& timer, double seconds, const std::string& policy, int services) {
    registerNoOpServices(services);
    static Samples samples;
    // One slot per planned step plus 16 spare: 5 s at 0.001 s gives 5016.
    const std::size_t expected = static_cast<std::size_t>(seconds / period) + 16;
    samples.mono.reserve(expected);
    samples.real.reserve(expected);

    static ModelInfo info;
    static const char* error = nullptr;
    static unsigned char stop = 0;
    info.name = "jitter";
    info.baseRatePeriod = period;
    info.initialize = [] {};
    info.terminate = [] {};
    info.errorStatus = [] { return &error; };
    info.stopRequestFlag = [] { return &stop; };
    TaskInfo base;
    base.period = period;
    base.priority = 40;               // runs at 90 after the runner's mapping
    base.overrunLimit = 0xffffffffu;  // count overruns, never end the run on them
    base.step = [] {
        // Steps past the reserved capacity go unrecorded, so push_back never reallocates inside a
        // timed step. Both vectors grow together, so index i means the same step in each.
        if (samples.mono.size() < samples.mono.capacity()) {
            samples.mono.push_back(monotonicNowNs());
            samples.real.push_back(realtimeNs());
        }
    };
    info.tasks.push_back(base);

    const std::string duration = std::to_string(seconds);
    // Pulse: keep the period above the polling threshold; polling: below it.
    const std::string threshold = timer == "polling" ? std::to_string(period * 2) : std::to_string(period / 10);
    // Polling and pulse both run as wallclock; the threshold above is what tells them apart.
    std::string timerMode = timer == "freerun" ? "freerun" : "wallclock";
    std::vector<std::string> args{"jitter",  "--runDuration",      duration,  "--schedulingPolicy",
                                  policy,    "--pollingThreshold", threshold, "--timerMode",
                                  timerMode, "--loglevel",         "warning"};
    // The pointers refer to the strings in args, so args must stay alive and unchanged until
    // runModel returns.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // Ends the array with a null pointer as for main; the count passed below leaves it out.
    argv.push_back(nullptr);
    const int status = runModel(static_cast<int>(argv.size() - 1), argv.data(), info);

    const auto periodNs = static_cast<std::uint64_t>(period * 1e9);
    std::vector<double> lateness;
    std::vector<double> interval;
    // Starts at 1 because the first step has no interval before it. Lateness is the remainder
    // within a period: at 1 ms, a real-time reading 12300 ns past a whole millisecond gives 12.3
    // us. It is always less than one period, so whole skipped periods do not show in it.
    for (std::size_t i = 1; i < samples.mono.size(); ++i) {
        // Pulse ticks lie on whole periods of the real-time clock.
        lateness.push_back(static_cast<double>(samples.real[i] % periodNs) / 1000.0);
        // Subtracting the period as a double lets a short interval go negative before std::abs; in
        // unsigned arithmetic it would wrap to a huge value.
        const double d = static_cast<double>(samples.mono[i] - samples.mono[i - 1]) - static_cast<double>(periodNs);
        interval.push_back(std::abs(d) / 1000.0);
    }
    const Stats l = statsOf(lateness);
    const Stats j = statsOf(interval);
    // From the first step to the last: the start wait does not count.
    const double perStepNs = samples.mono.size() < 2 ? 0
                                                     : static_cast<double>(samples.mono.back() - samples.mono.front()) /
                                                           static_cast<double>(samples.mono.size() - 1);
    // Ten fields, in the order the sscanf in runModelChild expects. The model's status travels
    // here as the first field, not as the exit code.
    std::printf("RESULT %d %zu %" PRIu32 " %.2f %.2f %.2f %.2f %.2f %.2f %.1f\n", status, samples.mono.size(),
                info.tasks[0].overruns, l.p50, l.p99, l.max, j.p50, j.p99, j.max, perStepNs);
    return 0;
}

// ---- parent --------------------------------------------------------------

std::string runCapture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
    }
    return out;
}

struct ModelResult {
    // True when all ten RESULT fields were parsed; it says nothing about status.
    bool ok = false;
    int status = 0;
    std::size_t steps = 0;
    unsigned overruns = 0;
    Stats lateness, interval;
    double perStepNs = 0;
};

// A fresh process gives each run empty sample vectors and an empty service registry. The arguments
// after --child are positional and must match the argv indexes read in main.
ModelResult runModelChild(const std::string& self, double period, const std::string& timer, double seconds,
                          const std::string& policy, int services = 0) {
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "%s --child %g %s %g %s %d 2>/dev/null", self.c_str(), period, timer.c_str(),
                  seconds, policy.c_str(), services);
    const std::string out = runCapture(cmd);
    ModelResult r;
    // Searching for the marker skips anything else the model run may have printed to stdout before
    // it.
    const auto pos = out.find("RESULT ");
    if (pos != std::string::npos) {
        r.ok = std::sscanf(out.c_str() + pos, "RESULT %d %zu %u %lf %lf %lf %lf %lf %lf %lf", &r.status, &r.steps,
                           &r.overruns, &r.lateness.p50, &r.lateness.p99, &r.lateness.max, &r.interval.p50,
                           &r.interval.p99, &r.interval.max, &r.perStepNs) == 10;
    }
    return r;
}

// p50/p99/max (us) from cyclictest's histogram.
Stats cyclictest(double period, double seconds, int cpu) {
    char cmd[256];
    // The interval is passed in whole microseconds, so 0.0001 s becomes -i100, and the duration in
    // whole seconds, so 2.5 becomes 2. Priority 90 matches what the model's base rate runs at.
    std::snprintf(cmd, sizeof cmd, "cyclictest -q -m -t1 -p90 -a%d -i%d -D%ds -h4000 2>/dev/null", cpu,
                  static_cast<int>(period * 1e6), static_cast<int>(seconds));
    const std::string out = runCapture(cmd);
    std::vector<std::pair<int, long>> histogram;
    long total = 0;
    Stats s;
    const char* line = out.c_str();
    while (*line) {
        int us = 0;
        long n = 0;
        // Histogram rows are a latency in us followed by a count; the comment lines start with #
        // and are left to the next match.
        if (std::sscanf(line, "%d %ld", &us, &n) == 2 && line[0] != '#') {
            histogram.emplace_back(us, n);
            total += n;
        }
        int mx = 0;
        // The maximum is taken from the summary line because latencies beyond the histogram's
        // range have no row of their own.
        if (std::sscanf(line, "# Max Latencies: %d", &mx) == 1) {
            s.max = mx;
        }
        const char* next = std::strchr(line, '\n');
        if (!next) {
            break;
        }
        line = next + 1;
    }
    long seen = 0;
    bool have50 = false;
    // Walks the cumulative count in integers. With rows 3 us x 60, 4 us x 39 and 9 us x 1, the
    // total is 100: p50 is 3 as 60 * 2 >= 100, and p99 is 4 as 99 * 100 >= 9900. With no rows,
    // both stay 0.
    for (const auto& [us, n] : histogram) {
        seen += n;
        if (!have50 && seen * 2 >= total) {
            s.p50 = us;
            have50 = true;
        }
        if (seen * 100 >= total * 99) {
            s.p99 = us;
            break;
        }
    }
    return s;
}

// Returns the load's process id for stopLoad, or -1 when fork fails or there is no second CPU to
// put the load on.
pid_t startLoad(int measuredCpu) {
    const unsigned cpus = std::thread::hardware_concurrency();
    if (cpus < 2) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets stopLoad reach the stress-ng workers as well as their
        // parent.
        setpgid(0, 0);
        const std::string workers = std::to_string(cpus - 1);
        std::string taskset;
        // With 4 CPUs and CPU 2 measured, this builds "0,1,3" for 3 workers.
        for (unsigned c = 0; c < cpus; ++c) {
            if (static_cast<int>(c) != measuredCpu) {
                taskset += (taskset.empty() ? "" : ",") + std::to_string(c);
            }
        }
        execlp("stress-ng", "stress-ng", "--quiet", "--cpu", workers.c_str(), "--taskset", taskset.c_str(), "--vm", "2",
               "--vm-bytes", "64M", "--taskset", taskset.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the stdio flush, so output the parent had buffered
        // before the fork is not written twice.
        _exit(127);
    }
    // Gives the load a second to build up before the first measurement.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return pid;
}

void stopLoad(pid_t pid) {
    // The guard matters: with pid -1, the second kill would signal every process the caller has
    // permission to signal.
    if (pid > 0) {
        kill(-pid, SIGTERM);
        kill(pid, SIGTERM);
        // Reaps the child and holds the caller until it has ended.
        waitpid(pid, nullptr, 0);
    }
}

int firstIsolatedCpu() {
    const std::string text = runCapture("cat /sys/devices/system/cpu/isolated 2>/dev/null");
    // atoi stops at the first non-digit, so "2-3,6" gives 2. An empty list gives 0, and CPU 0 is
    // then the measured one.
    return std::atoi(text.c_str());
}

// Step hooks alone: PreStep + PostStep through the manager, per step.
double hookCostNs(int services) {
    // Without this the services of a previous call would be counted again.
    ServiceInServiceManager::registry().clear();
    registerNoOpServices(services);
    ServiceManager manager;
    manager.initialize();
    TaskInfo task;
    constexpr int kSteps = 5000000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteps; ++i) {
        manager.PreStep(&task);
        manager.PostStep(&task);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    manager.stop();
    return ns / kSteps;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Must come before the option loop, which ignores arguments it does not know. Seven is the
    // program name, --child and its five values.
    if (argc >= 7 && std::strcmp(argv[1], "--child") == 0) {
        return modelChild(std::atof(argv[2]), argv[3], std::atof(argv[4]), argv[5], std::atoi(argv[6]));
    }
    double seconds = 5;
    bool load = true;
    bool withCyclictest = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-load") == 0) {
            load = false;
        } else if (std::strcmp(argv[i], "--no-cyclictest") == 0) {
            withCyclictest = false;
        }
    }
    char self[4096];
    // readlink writes no terminator, hence the byte held back here and the one set below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return 1;
    }
    self[n] = '\0';
    const std::string policy = geteuid() == 0 ? "SCHED_FIFO" : "SCHED_OTHER";
    const int cpu = firstIsolatedCpu();
    // cyclictest keeps the CPUs out of deep idle states while it runs; hold
    // the same request for the model runs so that both wake alike.
    const int dmaLatency = open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    // The request covers the whole system and lasts while the descriptor is open. It is therefore
    // left open until exit, and applies to the child runs although O_CLOEXEC keeps the descriptor
    // from them.
    if (dmaLatency >= 0) {
        const std::int32_t zero = 0;
        if (write(dmaLatency, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) {
            std::printf("(could not hold /dev/cpu_dma_latency at 0)\n");
        }
    }

    std::printf("Base-rate jitter, %g s per row, policy %s priority 90, base-rate CPU %d\n", seconds, policy.c_str(),
                cpu);
    std::printf("/dev/cpu_dma_latency held at 0 us: %s\n", dmaLatency >= 0 ? "yes" : "no");
    std::printf("lateness: wake-up after the period boundary (us); interval: |step interval - period| (us)\n");
    std::printf("%-10s %-7s %-14s %8s %8s %8s %8s %9s %9s %9s %9s\n", "load", "period", "source", "steps", "overruns",
                "late p50", "late p99", "late max", "int p50", "int p99", "int max");
    for (const bool loaded : {false, true}) {
        if (loaded && !load) {
            continue;
        }
        const pid_t stress = loaded ? startLoad(cpu) : -1;
        // "(no load)" marks rows of the loaded pass for which startLoad returned no process.
        const char* loadName = loaded ? (stress > 0 ? "stress-ng" : "(no load)") : "no stress";
        for (const double period : {0.001, 0.0001}) {
            char periodText[16];
            std::snprintf(periodText, sizeof periodText, "%gms", period * 1000);
            for (const char* timer : {"pulse", "polling"}) {
                const ModelResult r = runModelChild(self, period, timer, seconds, policy);
                // A failed run costs its own row; the remaining timers and periods still go ahead.
                if (!r.ok) {
                    std::printf("%-10s %-7s model %-8s   failed\n", loadName, periodText, timer);
                    continue;
                }
                // Held as text so that one row format can show either a number or a dash.
                char late[3][16];
                if (std::string(timer) == "pulse") {
                    std::snprintf(late[0], 16, "%.1f", r.lateness.p50);
                    std::snprintf(late[1], 16, "%.1f", r.lateness.p99);
                    std::snprintf(late[2], 16, "%.1f", r.lateness.max);
                } else {
                    // The polling grid starts at an unknown point of the monotonic clock.
                    std::strcpy(late[0], "-");
                    std::strcpy(late[1], "-");
                    std::strcpy(late[2], "-");
                }
                std::printf("%-10s %-7s model %-8s %8zu %8u %8s %8s %9s %9.1f %9.1f %9.1f\n", loadName, periodText,
                            timer, r.steps, r.overruns, late[0], late[1], late[2], r.interval.p50, r.interval.p99,
                            r.interval.max);
            }
            // Runs after both model runs have finished, so the two never compete for the CPU.
            if (withCyclictest) {
                const Stats c = cyclictest(period, seconds, cpu);
                std::printf("%-10s %-7s %-14s %8s %8s %8.1f %8.1f %9.1f %9s %9s %9s\n", loadName, periodText,
                            "cyclictest", "", "", c.p50, c.p99, c.max, "", "", "");
            }
            std::fflush(stdout);
        }
        // Does nothing in the unloaded pass, where stress is -1.
        stopLoad(stress);
    }

    std::printf("\nService hooks per step (PreStep + PostStep through the manager)\n");
    std::printf("%-12s %12s\n", "services", "ns/step");
    for (const int services : {0, 5}) {
        std::printf("%-12d %12.1f\n", services, hookCostNs(services));
    }
    std::printf("\nFree-running model, one base step incl. loop and hooks\n");
    std::printf("%-12s %12s %12s\n", "services", "steps", "ns/step");
    for (const int services : {0, 5}) {
        // 100 s at a 0.001 s period makes the child reserve room for 100016 samples. The ns/step
        // figure includes the two clock reads in the step function. A child without a RESULT line
        // shows as 0 steps.
        const ModelResult r = runModelChild(self, 0.001, "freerun", 100000 * 0.001, "SCHED_OTHER", services);
        std::printf("%-12d %12zu %12.1f\n", services, r.steps, r.perStepNs);
    }
    return 0;
}
