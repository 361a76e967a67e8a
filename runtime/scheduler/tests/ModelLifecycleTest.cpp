// A model started and stopped in this process: the exported task interface,
// the stop sequence and tearing down a start that failed half-way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "RunOptions.h"
#include "vy/scheduler/Logger.h"
#include "vy/scheduler/Model.h"
#include "vy/scheduler/TaskInterface.h"
#include "vy/testing/Process.h"

using namespace vy::scheduler;
using namespace std::chrono_literals;
using vy::testing::waitFor;

namespace {

// Global because the registry's factory creates the services, so tests hold no reference to them.
// It is not reset between tests, which therefore compare differences.
std::atomic<int> g_preSteps{0};

class CountingService : public ServiceInServiceManager {
public:
    void PreStep(const TaskInfo*) override { ++g_preSteps; }
};

class ModelLifecycle : public ::testing::Test {
protected:
    // Logger and registry belong to the whole process and may already be filled by another suite
    // in the same program, hence the two checks.
    static void SetUpTestSuite() {
        if (!Logger::isInitialized()) {
            Logger::init("error", true);
        }
        if (ServiceInServiceManager::registry().count("counting") == 0) {
            ServiceInServiceManager::doRegister("counting", [] { return std::make_unique<CountingService>(); });
        }
    }

    // The callbacks capture this and hand out addresses of fixture members, so the model must not
    // outlive the fixture.
    ModelLifecycle() {
        info.name = "lifecycle";
        info.baseRatePeriod = 0.001;
        info.initialize = [] {};
        info.terminate = [this] { ++terminates; };
        info.errorStatus = [this] { return &errorText; };
        info.stopRequestFlag = [this] { return &stopByte; };
        TaskInfo base;
        base.period = 0.001;
        base.step = [this] { ++baseSteps; };
        info.tasks.push_back(base);
    }

    // A destructor's body runs before the members are destroyed, so the model goes while the
    // counters and flags it uses still exist. This also cleans up after a test that left early on
    // a failed ASSERT.
    ~ModelLifecycle() override { Model::setInstance(nullptr); }

    // Call this before startModel, which builds and starts the model from info.
    void addAsync(std::uint32_t id) {
        TaskInfo t;
        t.kind = TaskKind::Asynchronous;
        t.id = id;
        t.step = [this] { ++asyncSteps; };
        info.tasks.push_back(t);
    }

    // Installs the model before configuring and starting it. If a later step throws, the
    // half-started model stays installed and the caller has to drop it with setInstance(nullptr).
    Model& startModel(std::vector<std::string> args) {
        Model::setInstance(std::make_unique<Model>(info));
        Model& model = *Model::instance();
        // The parser skips argument 0 as the program name.
        args.insert(args.begin(), "test");
        std::vector<char*> argv;
        for (auto& a : args) {
            // These pointers refer into args, so args must not change until parsing is done.
            argv.push_back(a.data());
        }
        namespace po = boost::program_options;
        po::variables_map options;
        po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), runOptionsDescription()), options);
        model.configure(options);
        model.initialize();
        model.start();
        return model;
    }

    ModelInfo info;
    const char* errorText = nullptr;
    unsigned char stopByte = 0;
    // Atomic because the steps run on the model's threads while the test polls the counts.
    std::atomic<int> baseSteps{0};
    std::atomic<int> asyncSteps{0};
    std::atomic<int> terminates{0};
};

TEST_F(ModelLifecycle, AsynchronousTriggerStepsItsTaskAndBadIdsAreRefused) {
    addAsync(7);
    // SCHED_OTHER is the ordinary policy and needs no real-time privileges. With a duration of -1
    // the test has to end the run itself.
    startModel({"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"});
    EXPECT_EQ(triggerAsyncSubRate(7), 0u);
    // The step runs on another thread, so a successful trigger does not mean that it has finished.
    EXPECT_TRUE(waitFor([&] { return asyncSteps.load() == 1; }, 10s));
    try {
        triggerAsyncSubRate(8);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Trigger async bad task index: 8");
    }
    EXPECT_EQ(taskConnectionID(7), 0);
    try {
        taskConnectionID(9);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Get Connection ID: bad task index: 9");
    }
    // The base task is time-triggered.
    try {
        taskConnectionID(0);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Incorrect timer mode when setting up interrupt handling");
    }
    Model::instance()->stop();
}

TEST_F(ModelLifecycle, InterruptTriggeredBaseTaskHasAConnection) {
    // Has to be set before the start. The timer then no longer drives the base task, which is why
    // the step count stays 0.
    info.tasks[0].trigger = TriggerMode::Interrupt;
    Model& model = startModel({"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"});
    EXPECT_EQ(taskConnectionID(0), 0);
    model.stop();
    EXPECT_EQ(baseSteps.load(), 0);  // nothing but the stop notified the event
}

TEST_F(ModelLifecycle, ExportedHooksAndTaskTimeActOnTheCurrentModel) {
    const int before = g_preSteps.load();
    Model& model = startModel({"--runDuration", "0.02", "--schedulingPolicy", "SCHED_OTHER"});
    // The run reaches its end and requests the stop itself; waiting for that makes the counts
    // below final.
    ASSERT_TRUE(waitFor([&] { return model.stopRequested(); }, 10s));
    // Steps fall at 0, 1, 2 and so on up to 20 ms: 0.02 / 0.001 + 1 = 21. The last one gives the
    // task time of 0.02 checked below.
    EXPECT_EQ(baseSteps.load(), 21);
    const int hooks = g_preSteps.load();
    EXPECT_EQ(hooks - before, 21);
    InvokePreStep(0);
    InvokePostStep(0);
    // Only InvokePreStep raises the count, by one; InvokePostStep leaves it alone.
    EXPECT_EQ(g_preSteps.load(), hooks + 1);
    EXPECT_DOUBLE_EQ(getTaskTime(0), 0.02);
    EXPECT_EQ(getWaitControlPointRegistrar(), &model.registrar());
    model.stop();
}

TEST_F(ModelLifecycle, StopSequenceRunsOnce) {
    Model& model = startModel({"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"});
    // Waiting for three steps makes sure that stop meets a model that is really running.
    ASSERT_TRUE(waitFor([&] { return baseSteps.load() >= 3; }, 10s));
    model.stop();
    const int steps = baseSteps.load();
    model.stop();
    EXPECT_EQ(terminates.load(), 1);
    EXPECT_EQ(baseSteps.load(), steps);
    EXPECT_FALSE(model.runFailed());
}

TEST_F(ModelLifecycle, FailedStartLeavesNoThreadBehind) {
    // The ratio check fails after the timer and the base-rate thread exist.
    TaskInfo odd;
    // 0.0015 / 0.001 = 1.5 is not a whole multiple of the base period.
    odd.period = 0.0015;
    odd.step = [] {};
    info.tasks.push_back(odd);
    // The base period of 0.001 lies between the two thresholds, so each round takes a different
    // timer.
    for (const char* threshold : {"0.00001", "0.01"}) {  // pulse and polling timers
        SCOPED_TRACE(threshold);
        EXPECT_THROW(
            startModel({"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER", "--pollingThreshold", threshold}),
            std::runtime_error);
        const auto begin = std::chrono::steady_clock::now();
        Model::setInstance(nullptr);  // joins what start left running
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
        EXPECT_EQ(baseSteps.load(), 0);
        EXPECT_EQ(terminates.load(), 0);
    }
}

TEST_F(ModelLifecycle, TaskIdsMustBeUnique) {
    // Two asynchronous tasks with one id, and one that takes the number a
    // periodic task gets by renumbering.
    for (const std::vector<std::uint32_t>& ids : {std::vector<std::uint32_t>{3, 3}, {1}}) {
        // Drops the tasks of the previous round and keeps the base task.
        info.tasks.resize(1);
        for (const auto id : ids) {
            addAsync(id);
        }
        if (ids.size() == 1) {
            TaskInfo slower;
            slower.period = 0.002;
            slower.step = [] {};
            // By period the base task becomes 0 and this one 1, the id that the asynchronous task
            // already has.
            info.tasks.push_back(slower);  // renumbered to 1
        }
        try {
            startModel({"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"});
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "non-unique task index");
        }
        Model::setInstance(nullptr);
        EXPECT_EQ(baseSteps.load(), 0);
    }
}

TEST_F(ModelLifecycle, TaskFailureStopsTheRunWithItsText) {
    addAsync(4);
    // Index 1 is the task just added, behind the fixture's base task.
    info.tasks[1].step = [] { throw std::logic_error("lookup table missing"); };
    Model& model = startModel({"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"});
    triggerAsyncSubRate(4);
    // The exception does not come out of the trigger call: it becomes a stop request, and its text
    // is kept behind a prefix that names the kind of task.
    ASSERT_TRUE(waitFor([&] { return model.stopRequested(); }, 10s));
    model.stop();
    EXPECT_EQ(model.errorMessage(), "Sub-rate exception: lookup table missing");
    EXPECT_TRUE(model.runFailed());
}

}  // namespace
