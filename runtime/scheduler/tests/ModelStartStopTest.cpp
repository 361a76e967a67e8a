// Whole runs through runModel in a child process: the start of every thread
// before the first step, the base triggers other than time, real-time
// overruns, orchestrated stops and the refusal of a priority.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vy/scheduler/Model.h"
#include "vy/scheduler/RunModel.h"
#include "vy/scheduler/ServiceInServiceManager.h"
#include "vy/scheduler/TaskInterface.h"
#include "vy/testing/Process.h"

namespace vy::scheduler {
namespace {

using namespace std::chrono_literals;

// The orchestrated test sets this to 400 in its child before the run; in the other runs it stays
// at zero.
std::atomic<int> g_slowPreTerminateMs{0};

// Stretches the shutdown, so that the wall time of a run is long enough to show whether its task
// threads block or burn processor time meanwhile.
class SlowPreTerminate : public ServiceInServiceManager {
public:
    void PreTerminate() override { std::this_thread::sleep_for(std::chrono::milliseconds(g_slowPreTerminateMs)); }
};

// One model description per child; the child runs it through runModel.
struct ProbeRun {
    ModelInfo info;
    const char* errorText = nullptr;
    unsigned char stopByte = 0;

    // Builds a model that can run as it is, with a 1 ms base task at tasks[0] that the tests
    // change by index. The errorStatus and stopRequestFlag functions capture this and hand out
    // addresses of members, so the object must stay where it is until runModel has returned; a
    // copy would still point at the first object.
    ProbeRun() {
        info.name = "probe";
        info.baseRatePeriod = 0.001;
        info.initialize = [] {};
        info.terminate = [] {};
        info.errorStatus = [this] { return &errorText; };
        info.stopRequestFlag = [this] { return &stopByte; };
        TaskInfo base;
        base.period = 0.001;
        base.priority = 10;
        base.step = [] {};
        info.tasks.push_back(base);
    }

    // Registered once the model exists: checked by the main thread every 100 ms.
    void stopWhen(std::function<bool()> predicate) {
        // Replaces the empty initialize, so a second call drops the predicate of the first. The
        // predicate is copied into the function and must not refer to locals that end before the
        // run.
        info.initialize = [predicate] { getWaitControlPointRegistrar()->registerStopFunction(predicate); };
    }

    // The reference points into info.tasks, and the next addAsync may move the vector's storage.
    // Finish with one task before adding another.
    TaskInfo& addAsync(std::uint32_t id) {
        TaskInfo task;
        task.kind = TaskKind::Asynchronous;
        task.id = id;
        task.priority = 20;
        task.step = [] {};
        info.tasks.push_back(task);
        return info.tasks.back();
    }

    // The argv entries point into the strings of args, so args must not change once they are
    // collected. argc leaves out the closing null: two arguments plus the program name give argc 3
    // and four pointers.
    int operator()(std::vector<std::string> args) {
        args.insert(args.begin(), "probe");
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const int status = runModel(static_cast<int>(args.size()), argv.data(), info);
        std::fflush(nullptr);
        return status;
    }
};

// The runs are meant to end through a stop, a refusal or an overrun. If that fails to happen, the
// timeout bounds the child, which is why the tests assert result.exited before they look at the
// exit code.
vy::testing::ProcessResult inChild(const std::function<int()>& body) {
    vy::testing::ProcessOptions options;
    options.timeout = 60s;
    return vy::testing::runInChild(body, options);
}

bool isRoot() { return geteuid() == 0; }

TEST(ModelStart, APolledTaskThatTriggersTheLastTaskAtOnceFindsIt) {
    // Task threads used to step while the task map was still being filled:
    // a polled task's first step could not find the task it triggers.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto result = inChild([] {
            ProbeRun run;
            // The body runs only in the child, so these counters start from zero in every round.
            static std::atomic<int> triggered{0};
            static std::atomic<int> lastSteps{0};
            TaskInfo& polled = run.addAsync(2);
            polled.trigger = TriggerMode::Polling;
            // Ready from the very first poll until the step has set triggered, so the trigger for
            // task 900 comes as early as this thread can run.
            polled.poll = [] { return triggered.load() == 0; };
            polled.step = [] {
                triggered = 1;
                (void)triggerAsyncSubRate(900);
            };
            // Thirty-seven more tasks, ids 3 to 39, lie between the polled task and task 900,
            // which widens the window in which an early step would miss its target.
            for (std::uint32_t id = 3; id < 40; ++id) {
                run.addAsync(id);
            }
            run.addAsync(900).step = [] { ++lastSteps; };
            // The polled task triggers just once. If that trigger were lost, lastSteps would stay
            // zero and this predicate would never end the run.
            run.stopWhen([] { return lastSteps.load() > 0; });
            return run({"--schedulingPolicy", "SCHED_OTHER", "--runDuration", "-1"});
        });
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err.find("Trigger async bad task index"), std::string::npos) << result.err;
    }
}

TEST(ModelStart, APriorityOutsideTheRealTimeRangeIsRefusedBeforeAnyThreadStarts) {
    auto result = inChild([] {
        ProbeRun run;
        run.addAsync(5).priority = 0;         // the record's default
        return run({"--runDuration", "-1"});  // SCHED_FIFO by default
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Task 5 has priority 0, outside the range 1 to 99 of SCHED_FIFO"), std::string::npos)
        << result.err;
    // This text would mean that a sub-rate thread had got as far as setting its own priority.
    EXPECT_EQ(result.err.find("SubRate failed to set task priority"), std::string::npos) << result.err;
}

TEST(ModelStart, BaseTriggersOtherThanTimeStartAndStop) {
    struct Case {
        const char* name;
        TriggerMode trigger;
        const char* startLine;
        bool stopBySignal;
    };
    const Case cases[] = {
        {"polling, ended by a stop predicate", TriggerMode::Polling,
         "Starting model in external event polling mode, probe", false},
        {"interrupt, ended by SIGTERM", TriggerMode::Interrupt,
         "Starting model in external event interrupt mode, probe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = inChild([&] {
            ProbeRun run;
            static std::atomic<int> steps{0};
            run.info.tasks[0].trigger = c.trigger;
            run.info.tasks[0].poll = [] { return true; };
            run.info.tasks[0].step = [] { ++steps; };
            if (c.stopBySignal) {
                run.stopWhen([] {
                    // The model is running once the main thread polls the predicates.
                    static bool sent = false;
                    // The predicate is called again until the run ends, so the flag keeps the
                    // signal to one. It returns false throughout, which leaves SIGTERM as the
                    // thing that ends this run.
                    if (!sent) {
                        sent = true;
                        kill(getpid(), SIGTERM);
                    }
                    return false;
                });
            } else {
                run.stopWhen([] { return steps.load() >= 50; });
            }
            const int status = run({"--schedulingPolicy", "SCHED_OTHER", "--runDuration", "-1"});
            // The counter lives in the child's memory, so the parent can learn it only from the
            // output.
            std::printf("steps %d\n", steps.load());
            return status;
        });
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.err.find(c.startLine), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Stopping model probe"), std::string::npos) << result.err;
        // The signal may arrive before an interrupt-driven step has run, so steps are demanded
        // only of the polling case. The search text ends in a newline and does not match "steps
        // 50".
        if (!c.stopBySignal) {
            EXPECT_EQ(result.out.find("steps 0\n"), std::string::npos) << result.out;
        }
    }
}

TEST(ModelRun, AnEventTriggeredTaskOverItsLimitUnderFifoEndsTheRun) {
    if (!isRoot()) {
        GTEST_SKIP() << "SCHED_FIFO needs root";
    }
    auto result = inChild([] {
        ProbeRun run;
        // Only the asynchronous task may end the run, even on a loaded machine.
        run.info.tasks[0].overrunLimit = 1000000;
        static std::atomic<bool> stepping{false};
        static std::atomic<bool> release{false};
        TaskInfo& task = run.addAsync(4);
        task.overrunLimit = 1;
        // Triggered three more times while its first step runs: three overruns.
        task.step = [] {
            stepping = true;
            while (!release.load()) {
                std::this_thread::sleep_for(1ms);
            }
        };
        run.stopWhen([] {
            static bool done = false;
            if (!done) {
                done = true;
                (void)triggerAsyncSubRate(4);
                // The first trigger must have been taken up before more are sent. Only then do
                // exactly three fall into the running step, and 3 over a limit of 1 gives the
                // expected message.
                while (!stepping.load()) {
                    std::this_thread::sleep_for(1ms);
                }
                for (int i = 0; i < 3; ++i) {
                    (void)triggerAsyncSubRate(4);
                }
                release = true;
            }
            // Never asks for a stop, so the exit code 1 has to come from the overrun.
            return false;
        });
        return run({"--schedulingPolicy", "SCHED_FIFO", "--runDuration", "-1"});
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Overload limit (1) exceeded in asynchronous task (4) with 3 overloads"),
              std::string::npos)
        << result.err;
}

TEST(ModelRun, AnOrchestratedRunStopsWithoutTheOrchestratorAndWithoutSpinning) {
    // The go channels are never signalled; the stop alone must end every task
    // thread, and the threads block meanwhile instead of spinning.
    auto result = inChild([] {
        std::vector<int> channels;
        ProbeRun run;
        run.addAsync(6);
        // Each eventfd starts at zero and nothing writes to it, so a wait on it can end only
        // through the stop. The variables must be set before runModel, which opens the channels.
        for (std::uint32_t id : {0u, 6u}) {
            const int fd = eventfd(0, EFD_CLOEXEC);
            channels.push_back(fd);
            setenv(("SILSIM_GO_FD_" + std::to_string(id)).c_str(), std::to_string(fd).c_str(), 1);
        }
        ServiceInServiceManager::doRegister("slow pre-terminate", [] { return std::make_unique<SlowPreTerminate>(); });
        g_slowPreTerminateMs = 400;
        run.stopWhen([] { return true; });
        timespec before{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
        const auto wallBefore = std::chrono::steady_clock::now();
        const int status =
            run({"--timerMode", "orchestrated", "--schedulingPolicy", "SCHED_OTHER", "--runDuration", "-1"});
        timespec after{};
        // The process clock adds up the time of all threads, so a single spinning thread already
        // brings it close to the wall time.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
        const double cpu = static_cast<double>(after.tv_sec - before.tv_sec) +
                           static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        std::printf("cpu %.3f wall %.3f\n", cpu, wall);
        // With 0.5 s of wall time the run may use less than 0.25 s of processor time. A failed run
        // and a busy one both return 3; the printed times help to tell them apart.
        return status == 0 && cpu < 0.5 * wall ? 0 : 3;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

}  // namespace
}  // namespace vy::scheduler
