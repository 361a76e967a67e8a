// A small generated-style model run by the model runner.
//
//   model_example <mode> [runner options...]
//
// Modes:
//   single    one periodic task (1 ms)
//   multi     rates of 1, 2 and 4 ms (the 4 ms one offset by 2 ms) and two
//             asynchronous tasks triggered from the base step; the tasks are
//             declared out of order on purpose
//   async     a 1 ms base, an event-triggered and a polled asynchronous task
//   hold      one 1 ms task whose start and stop wait on files
//             (MODEL_START_FILE, MODEL_STOP_FILE)
//   slow      one 1 ms task whose step takes 2.5 ms from step 20 on
//   badratio  a 1.5 ms task next to the 1 ms base
//   badindex  the base step triggers a task that does not exist
//
// Environment: MODEL_BASE_PERIOD (s) replaces the base period of "single";
// MODEL_LIFESPAN_DAYS sets the lifespan; MODEL_STOP_AFTER=n makes the model
// finish by itself at its n-th base step; MODEL_TRACE=1 prints every step;
// MODEL_INIT_FAILS makes the model's initialisation fail: "standard" throws a
// standard exception, "other" throws an int, "status" reports an error text.
// After the run each task is printed with its counters.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <vy/scheduler/ClockUtils.h>
#include <vy/scheduler/RunModel.h>
#include <vy/scheduler/ServiceInServiceManager.h>
#include <vy/scheduler/TaskInterface.h>

using namespace vy::scheduler;

namespace {

// What the generated code keeps per task: its steps and the task times it saw.
struct Probe {
    TaskKind kind;
    double period;
    double offset;
    std::uint32_t asyncId;
    int index = -1;  // position in the runner's ordered task list
    std::uint64_t steps = 0;
    std::vector<double> firstTimes;
};

ModelInfo g_info;
// The base step also carries the model's own end and the mode's extras.
std::function<void()> baseExtra;
std::vector<std::unique_ptr<Probe>> g_probes;
Probe* g_baseProbe = nullptr;  // the probe of the task whose step runs baseStep
const char* g_errorText = nullptr;
unsigned char g_stopByte = 0;
bool g_trace = false;
std::uint64_t g_stopAfter = 0;
std::atomic<int> g_pollRequests{0};
std::atomic<int> g_startChecks{0};

bool fileExists(const char* path) {
    struct stat st {};
    return path && stat(path, &st) == 0;
}

void noteStep(Probe& probe) {
    ++probe.steps;
    if (probe.index >= 0 && probe.firstTimes.size() < 4) {
        probe.firstTimes.push_back(getTaskTime(static_cast<std::uint32_t>(probe.index)));
    }
    if (g_trace) {
        std::printf("step %d %llu\n", probe.index, static_cast<unsigned long long>(probe.steps));
        std::fflush(stdout);
    }
}

void baseStep() {
    if (baseExtra) {
        baseExtra();
    }
}

TaskInfo makeTask(TaskKind kind, double period, double offset, std::int32_t priority, std::uint32_t asyncId,
                  bool isBase = false) {
    auto probe = std::make_unique<Probe>(Probe{kind, period, offset, asyncId, -1, 0, {}});
    Probe* p = probe.get();
    g_probes.push_back(std::move(probe));
    TaskInfo task;
    task.id = asyncId;
    task.kind = kind;
    task.period = period;
    task.offset = offset;
    task.priority = priority;
    if (isBase) {
        g_baseProbe = p;
    }
    task.step = [p, isBase] {
        noteStep(*p);
        if (isBase) {
            baseStep();
        }
    };
    return task;
}

std::uint64_t baseSteps() { return g_baseProbe->steps; }

void finishAfter() {
    if (g_stopAfter != 0 && baseSteps() == g_stopAfter) {
        // Both are read by the runner on other threads; the interface hands
        // out plain addresses, so they are written atomically in place.
        __atomic_store_n(&g_errorText, static_cast<const char*>("Simulation finished"), __ATOMIC_RELEASE);
        __atomic_store_n(&g_stopByte, 1, __ATOMIC_RELEASE);
    }
}

// Counts the step hooks the runner calls around every task step.
class StepCounterService : public ServiceInServiceManager {
public:
    void PreStep(const TaskInfo*) override { ++pre_; }
    void PostStep(const TaskInfo*) override { ++post_; }
    void PostTerminate() override {
        std::printf("service hooks pre %llu post %llu\n", static_cast<unsigned long long>(pre_.load()),
                    static_cast<unsigned long long>(post_.load()));
    }

private:
    std::atomic<std::uint64_t> pre_{0};
    std::atomic<std::uint64_t> post_{0};
};

bool buildModel(const std::string& mode) {
    g_info.name = "example_" + mode;
    g_info.baseRatePeriod = 0.001;
    if (mode == "single" || mode == "hold" || mode == "slow" || mode == "badindex") {
        if (const char* base = std::getenv("MODEL_BASE_PERIOD")) {
            g_info.baseRatePeriod = std::atof(base);
        }
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, g_info.baseRatePeriod, 0, 40, 0, true));
        if (mode == "slow") {
            g_info.tasks.back().overrunLimit = 2;
            baseExtra = [] {
                if (baseSteps() >= 20) {
                    const std::uint64_t ns = 2500000;
                    busyWaitFor(ns);
                }
            };
        } else if (mode == "badindex") {
            baseExtra = [] {
                if (baseSteps() == 5) {
                    triggerAsyncSubRate(99);
                }
            };
        }
        return true;
    }
    if (mode == "multi") {
        // Declared out of order: the runner sorts and renumbers them.
        g_info.tasks.push_back(makeTask(TaskKind::Asynchronous, 0, 0, 5, 7));
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, 0.004, 0.002, 13, 0));
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, 0.001, 0, 40, 0, true));
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, 0.002, 0, 1, 0));
        g_info.tasks.push_back(makeTask(TaskKind::Asynchronous, 0, 0, 2, 3));
        baseExtra = [] {
            const std::uint64_t n = baseSteps();
            if (n % 5 == 0) {
                triggerAsyncSubRate(3);
            }
            if (n % 10 == 0) {
                triggerAsyncSubRate(7);
            }
        };
        return true;
    }
    if (mode == "async") {
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, 0.001, 0, 40, 0, true));
        g_info.tasks.push_back(makeTask(TaskKind::Asynchronous, 0, 0, 3, 5));
        TaskInfo polled = makeTask(TaskKind::Asynchronous, 0, 0, 3, 6);
        polled.trigger = TriggerMode::Polling;
        polled.poll = [] {
            int pending = g_pollRequests.load();
            while (pending > 0) {
                if (g_pollRequests.compare_exchange_weak(pending, pending - 1)) {
                    return true;
                }
            }
            // A real device would be read here; do not starve the machine.
            std::this_thread::yield();
            return false;
        };
        g_info.tasks.push_back(std::move(polled));
        baseExtra = [] {
            if (baseSteps() % 10 == 0) {
                triggerAsyncSubRate(5);
                ++g_pollRequests;
            }
        };
        return true;
    }
    if (mode == "badratio") {
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, 0.001, 0, 40, 0, true));
        g_info.tasks.push_back(makeTask(TaskKind::Periodic, 0.0015, 0, 30, 0));
        return true;
    }
    return false;
}

// Finds each probe's place in the ordered task list once the runner has built the model.
void resolveProbes() {
    for (auto& probe : g_probes) {
        for (std::size_t i = 0; i < g_info.tasks.size(); ++i) {
            const TaskInfo& t = g_info.tasks[i];
            const bool same = t.kind == probe->kind && (probe->kind == TaskKind::Asynchronous
                                                            ? t.id == probe->asyncId
                                                            : t.period == probe->period && t.offset == probe->offset);
            if (same) {
                probe->index = static_cast<int>(i);
            }
        }
    }
}

void printTasks() {
    for (std::size_t i = 0; i < g_info.tasks.size(); ++i) {
        const TaskInfo& t = g_info.tasks[i];
        std::printf("task %zu id %u kind %d period %g offset %g priority %d executions %llu overruns %u\n", i, t.id,
                    static_cast<int>(t.kind), t.period, t.offset, t.priority,
                    static_cast<unsigned long long>(t.executions), t.overruns);
    }
    for (const auto& probe : g_probes) {
        if (probe->index < 0) {
            continue;
        }
        std::printf("times %d", probe->index);
        for (double t : probe->firstTimes) {
            std::printf(" %g", t);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || !buildModel(argv[1])) {
        std::fprintf(stderr, "usage: %s single|multi|async|hold|slow|badratio|badindex [runner options...]\n", argv[0]);
        return 2;
    }
    g_trace = std::getenv("MODEL_TRACE") != nullptr;
    if (const char* after = std::getenv("MODEL_STOP_AFTER")) {
        g_stopAfter = std::strtoull(after, nullptr, 10);
    }
    if (const char* lifespan = std::getenv("MODEL_LIFESPAN_DAYS")) {
        g_info.lifespanDays = std::atof(lifespan);
    }
    if (g_stopAfter != 0) {
        std::function<void()> previous = baseExtra;
        baseExtra = [previous] {
            if (previous) {
                previous();
            }
            finishAfter();
        };
    }
    const std::string mode = argv[1];
    if (mode == "hold") {
        // Predicates are registered before the start wait, as a service
        // would do in its pre-initialisation.
        class HoldService : public ServiceInServiceManager {
        public:
            void PreInitialize() override {
                WaitControlPointRegistrar* registrar = getWaitControlPointRegistrar();
                registrar->registerStartFunction([] {
                    std::printf("start check %d\n", ++g_startChecks);
                    std::fflush(stdout);
                    return fileExists(std::getenv("MODEL_START_FILE"));
                });
                registrar->registerStopFunction([] { return fileExists(std::getenv("MODEL_STOP_FILE")); });
            }
        };
        ServiceInServiceManager::doRegister("hold", [] { return std::make_unique<HoldService>(); });
    }
    ServiceInServiceManager::doRegister("stepCounter", [] { return std::make_unique<StepCounterService>(); });

    g_info.initialize = [] {
        if (const char* fails = std::getenv("MODEL_INIT_FAILS")) {
            const std::string how = fails;
            if (how == "standard") {
                throw std::runtime_error("calibration table missing");
            }
            if (how == "other") {
                throw 42;
            }
            if (how == "status") {
                g_errorText = "parameter file corrupt";
            }
        }
        resolveProbes();
        if (g_trace) {
            std::printf("initialized\n");
            std::fflush(stdout);
        }
    };
    g_info.terminate = [] {};
    g_info.errorStatus = [] { return &g_errorText; };
    g_info.stopRequestFlag = [] { return &g_stopByte; };

    // The runner's options follow the mode.
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    const int status = runModel(static_cast<int>(args.size() - 1), args.data(), g_info);
    printTasks();
    return status;
}
