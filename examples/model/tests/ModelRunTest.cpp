// The example model run by the model runner in child processes: options,
// task order, start and stop, base rate, sub-rates, asynchronous tasks and
// orchestrated timing, as a launcher sees them (output and exit status).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

using namespace std::chrono_literals;
using vy::testing::BackgroundProcess;
using vy::testing::ProcessOptions;
using vy::testing::ProcessResult;
using vy::testing::TempDir;
using vy::testing::waitFor;

namespace {

// The values a test checks from one task line; the offset is parsed but not kept. The zero
// defaults matter, since indexing the map with a task that was not printed yields such an entry.
struct TaskLine {
    unsigned id = 0;
    int kind = 0;
    double period = 0;
    int priority = 0;
    unsigned long long executions = 0;
    unsigned overruns = 0;
};

// "task <i> id .. kind .. period .. offset .. priority .. executions .. overruns .."
std::map<int, TaskLine> tasksOf(const std::string& out) {
    std::map<int, TaskLine> tasks;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, skip;
        int index = 0;
        TaskLine t;
        double offset = 0;
        // The labels between the numbers are read into skip and dropped. "task 1 id 5 kind 1
        // period 0 offset 0 priority 3 executions 30 overruns 0" becomes entry 1 with id 5 and 30
        // executions. A line with another first word, or one that breaks off early, fails the
        // chain and is not entered.
        if (words >> word && word == "task" &&
            words >> index >> skip >> t.id >> skip >> t.kind >> skip >> t.period >> skip >> offset >> skip >>
                t.priority >> skip >> t.executions >> skip >> t.overruns) {
            tasks[index] = t;
        }
    }
    return tasks;
}

// The task times the model saw in its first steps: "times <index> t...".
std::vector<double> timesOf(const std::string& out, int index) {
    std::istringstream in(out);
    std::string line;
    const std::string prefix = "times " + std::to_string(index);
    while (std::getline(in, line)) {
        // The blank after the prefix keeps index 1 from matching "times 10 ...". The second
        // comparison accepts a task that was printed without any times.
        if (line.rfind(prefix + " ", 0) == 0 || line == prefix) {
            std::istringstream words(line.substr(prefix.size()));
            std::vector<double> times;
            double t;
            while (words >> t) {
                times.push_back(t);
            }
            return times;
        }
    }
    // A missing line and a line without times both give an empty vector, so callers check the size
    // before indexing. The model keeps at most four times per task.
    return {};
}

// The record "Model exited with exception: " holds nothing else; the text of
// what ended the run is in the record right after it ("exception: <text>").
// Returns that text, or "-" when there is no such pair of records.
std::string exitException(const std::string& err) {
    // The whole record is matched, including the colour reset and line end, so the search stops
    // exactly where the next record starts.
    const std::string record = "[error  ] Model exited with exception: \x1b[m\n";
    const auto at = err.find(record);
    if (at == std::string::npos) {
        return "-";
    }
    const auto next = at + record.size();
    const auto end = err.find("\x1b[m\n", next);
    // If the following record has no colour reset, the rest of the output is taken instead.
    const std::string line = err.substr(next, end == std::string::npos ? std::string::npos : end - next);
    const std::string chain = "[error  ] exception: ";
    const auto text = line.find(chain);
    // Drops whatever precedes the text in the record: "[error  ] exception: calibration table
    // missing" gives "calibration table missing".
    return text == std::string::npos ? "-" : line.substr(text + chain.size());
}

// Counts matches that do not overlap. The search moves on by the length of what, which therefore
// must not be empty.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        ++n;
    }
    return n;
}

// Every run gets its own copy of the model: the runner reads options.rsp
// beside the executable.
class ModelRun : public ::testing::Test {
protected:
    // The path is formed from dir, which must be declared before exe so that the directory exists
    // by then.
    ModelRun() : exe(dir / "model_example") {
        vy::testing::writeFile(exe, vy::testing::readFile(MODEL_EXAMPLE_PATH), true);
    }

    // Has to be called before run(). Without it the runner finds no options.rsp, reports that and
    // carries on with the command line alone.
    void writeOptions(const std::string& text) { vy::testing::writeFile(dir / "options.rsp", text); }

    // The mode must come first: the model's main takes it from argv[1] and passes only what
    // follows to the runner.
    std::vector<std::string> argv(const std::string& mode, const std::vector<std::string>& options) const {
        std::vector<std::string> args{exe, mode};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    ProcessResult run(const std::string& mode, const std::vector<std::string>& options,
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
        ProcessOptions po;
        po.env = env;
        // A limit for runs without an end of their own: several tests pass a duration of -1 and
        // rely on the model or runner to stop.
        po.timeout = 60s;
        return vy::testing::runProcess(argv(mode, options), po);
    }

    TempDir dir{"model"};
    std::string exe;
};

struct OptionCase {
    const char* name;
    // No value means that the run has no options.rsp at all, which is not the same as an empty
    // one.
    std::optional<std::string> responseFile;
    std::vector<std::string> options;
    std::map<std::string, std::optional<std::string>> env;
    int exitCode;
    std::string exitException;           // see exitException(); "-" for none
    std::vector<std::string> expected;   // in standard error
    std::vector<std::string> forbidden;  // not in standard error
};

TEST_F(ModelRun, OptionChecksAndTheirStatuses) {
    // Lets a case run without real-time rights and without waiting for the wall clock.
    const std::vector<std::string> quick{"--schedulingPolicy", "SCHED_OTHER", "--timerMode", "freerun"};
    // Works on its own copy of the arguments and appends the quick ones: with({"--runDuration",
    // "soon"}) gives six words.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), quick.begin(), quick.end());
        return extra;
    };
    // Refusals come in two forms: a plain message with "-" as the exception text, or an exception
    // whose text is compared whole. A forbidden "Ready to start" shows that the run was refused
    // before that point. In the lifespan case 0.00001 days times 86400 s is 0.864 s, less than the
    // 2 s asked for. Some oddities are not refused: a missing options.rsp is only reported, and
    // "Orchestrated" with a capital falls back to wall-clock timing.
    const std::vector<OptionCase> cases = {
        {"missing runDuration",
         std::nullopt,
         quick,
         {},
         1,
         "-",
         {"Required option: the option '--runDuration' is required but missing"},
         {"Ready to start"}},
        {"unknown option line",
         "runDuration = 0.01\nbogusOption = 3\n",
         quick,
         {},
         1,
         "unrecognised option 'bogusOption'",
         {},
         {"Ready to start", "TET "}},
        {"malformed value",
         std::nullopt,
         with({"--runDuration", "soon"}),
         {},
         1,
         "the argument ('soon') for option '--runDuration' is invalid",
         {},
         {"Ready to start"}},
        {"missing options.rsp",
         std::nullopt,
         with({"--runDuration", "0.01"}),
         {},
         0,
         "-",
         {"An error occurred while parsing options: ", "options.rsp", "TET 0 "},
         {"Model exited"}},
        {"beyond the lifespan",
         std::nullopt,
         with({"--runDuration", "2"}),
         {{"MODEL_LIFESPAN_DAYS", "0.00001"}},
         1,
         "-",
         {"Ran duration (2 seconds) cannot be greater than the application lifespan of the model (0.864 seconds)."},
         {"Ready to start"}},
        {"zero base period",
         std::nullopt,
         with({"--runDuration", "0.01"}),
         {{"MODEL_BASE_PERIOD", "0"}},
         1,
         "-",
         {"[fatal  ] The baserate sample time is 0.0s"},
         {"Ready to start", "TET "}},
        {"timer mode with a capital",
         std::nullopt,
         {"--runDuration", "0.01", "--schedulingPolicy", "SCHED_OTHER", "--timerMode", "Orchestrated"},
         {},
         0,
         "-",
         {"Unknown timerMode: Orchestrated", "Using default timing mode: (WALLCLOCK)", "TET 0 "},
         {}},
        {"non-default options reported",
         "runDuration = 0.01\n",
         with({"--loglevel", "debug", "--pollingThreshold", "0.0002", "--fileLogMaxRuns", "1"}),
         {},
         0,
         "-",
         {"loglevel = debug", "pollingThreshold = 0.0002"},
         {"fileLogMaxRuns = "}},
        {"parameter set logged unless paramInfo",
         "runDuration = 0.01\nstartupParameterSet = paramInfo\n",
         quick,
         {},
         0,
         "-",
         {"TET 0 "},
         {"startupParameterSet = "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture and so one directory. Without the removal, the bogus option
        // written for the second case would still be read by the third.
        if (c.responseFile) {
            writeOptions(*c.responseFile);
        } else {
            ::unlink((dir / "options.rsp").c_str());
        }
        const ProcessResult r = run("single", c.options, c.env);
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // Also checked when "-" is expected, so an exception that nobody expected fails the case
        // even if the exit code fits.
        EXPECT_EQ(exitException(r.err), c.exitException) << r.err;
        for (const auto& text : c.expected) {
            EXPECT_NE(r.err.find(text), std::string::npos) << "missing: " << text << "\n" << r.err;
        }
        for (const auto& text : c.forbidden) {
            EXPECT_EQ(r.err.find(text), std::string::npos) << "unexpected: " << text << "\n" << r.err;
        }
    }
}

// The model fails in its initialize callback in three ways: a standard exception, a thrown int, or
// an error text set without throwing. The error text is reported through the same pair of records
// as a standard exception; only the int, which carries no text, leads to the "unknown exception"
// record.
TEST_F(ModelRun, FailedInitialisationDeletesTheModelUnstopped) {
    const struct {
        const char* how;
        std::string exitException;  // see exitException()
        bool unknown;               // "Model exited with unknown exception"
    } cases[] = {
        {"standard", "calibration table missing", false},
        {"status", "parameter file corrupt", false},
        {"other", "-", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const ProcessResult r =
            run("single", {"--runDuration", "1", "--schedulingPolicy", "SCHED_OTHER"}, {{"MODEL_INIT_FAILS", c.how}});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("Initializing model example_single"), std::string::npos) << r.err;
        EXPECT_EQ(exitException(r.err), c.exitException) << r.err;
        EXPECT_EQ(count(r.err, "[error  ] Model exited with unknown exception\x1b[m\n"), c.unknown ? 1u : 0u) << r.err;
        // Deleted without the stop sequence.
        EXPECT_EQ(count(r.err, "TET "), 0u) << r.err;
        EXPECT_EQ(count(r.err, "Stopping model"), 0u) << r.err;
        // The model prints its tasks after the runner has returned, even for a failed run. The
        // duration of 1 s would have produced steps had the failure been ignored.
        EXPECT_EQ(tasksOf(r.out)[0].executions, 0u);
    }
}

TEST_F(ModelRun, CommandLineWinsOverTheResponseFile) {
    // Both sources name a duration, while the scheduling policy stands only in the file, so the
    // run needs the two merged rather than one replacing the other.
    writeOptions("# long run unless overridden\nrunDuration = 30\nschedulingPolicy = SCHED_OTHER\n");
    const ProcessResult r = run("single", {"--runDuration", "0.05", "--timerMode", "freerun"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 0.05 s at 1 ms is 50 periods plus the step at time 0. The file's 30 s would have given 30001
    // steps.
    EXPECT_EQ(tasksOf(r.out)[0].executions, 51u);  // model times 0 .. 0.05
    EXPECT_EQ(r.err.find("An error occurred while parsing options"), std::string::npos);
}

// One way of timing the base step. Cases with paced unset have no lower limit on their run time.
struct PacingCase {
    const char* name;
    std::vector<std::string> options;
    unsigned long long steps;
    const char* startLine;
    bool paced;
};

TEST_F(ModelRun, BaseRateStepCountsForARunDuration) {
    // The step count is the duration over the 1 ms base period, plus one for time 0: 0.3 s gives
    // 301, 0.1 s gives 101, and a duration of 0 still gives 1. The way of pacing must not change
    // it.
    const std::vector<PacingCase> cases = {
        {"wall clock", {"--runDuration", "0.3"}, 301, "Starting model example_single", true},
        {"free running",
         {"--runDuration", "0.3", "--timerMode", "freerun"},
         301,
         "Starting model example_single in freerun mode (no wall-clock pacing)",
         false},
        {"time polling",
         {"--runDuration", "0.1", "--pollingThreshold", "0.001"},
         101,
         "Starting model example_single in time polling mode",
         true},
        {"relative timer",
         {"--runDuration", "0.1", "--relativeTimer", "yes"},
         101,
         "Using a relative timer (PTP will have no affect on model execution)",
         true},
        {"one step at time 0", {"--runDuration", "0"}, 1, "Starting model example_single", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--schedulingPolicy", "SCHED_OTHER"});
        const auto begin = std::chrono::steady_clock::now();
        const ProcessResult r = run("single", options);
        const auto elapsed = std::chrono::steady_clock::now() - begin;
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(tasksOf(r.out)[0].executions, c.steps) << r.out;
        EXPECT_NE(r.err.find(c.startLine), std::string::npos) << r.err;
        // The measured time includes starting and ending the process, so only a lower limit makes
        // sense. For 301 steps that is 300 ms less 20 ms of tolerance, thus 280 ms.
        if (c.paced) {
            // Steps at model times 0 .. duration on the wall clock.
            EXPECT_GE(elapsed, std::chrono::milliseconds(c.steps - 1) - 20ms);
        }
        EXPECT_EQ(count(r.err, "TET 0 "), 1u);
    }
}

TEST_F(ModelRun, MultiRateTasksAreOrderedRenumberedAndSteppedOnTheirTicks) {
    const ProcessResult r = run("multi", {"--runDuration", "0.2", "--schedulingPolicy", "SCHED_OTHER"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto tasks = tasksOf(r.out);
    // Has to stop the test here, because indexing the map below would quietly add missing tasks.
    ASSERT_EQ(tasks.size(), 5u) << r.out;
    // The order expected after sorting: periodic tasks by period, then asynchronous ones by id.
    // The model declares them as asynchronous 7, 4 ms, 1 ms, 2 ms, asynchronous 3. Periodic tasks
    // get new ids 0 to 2, while asynchronous ones keep theirs, since triggers name them by id. The
    // declared priorities 40, 1 and 13 of the periodic tasks come out as 90, 38 and 38; those of
    // the asynchronous tasks stay 2 and 5.
    const struct {
        unsigned id;
        int kind;
        double period;
        int priority;
    } order[] = {{0, 0, 0.001, 90}, {1, 0, 0.002, 38}, {2, 0, 0.004, 38}, {3, 1, 0, 2}, {7, 1, 0, 5}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i].id, order[i].id);
        EXPECT_EQ(tasks[i].kind, order[i].kind);
        EXPECT_DOUBLE_EQ(tasks[i].period, order[i].period);
        EXPECT_EQ(tasks[i].priority, order[i].priority);
    }
    // Exact, unlike the counts below: 0.2 s holds 200 base periods, plus the step at time 0.
    EXPECT_EQ(tasks[0].executions, 201u);
    // Triggered on base ticks 0, 2, ... 200 and 2, 6, ... 198; a trigger that
    // finds the previous one pending is an overrun, not a second step.
    EXPECT_LE(tasks[1].executions, 101u);
    // The upper limits are the trigger counts: 200 / 2 + 1 = 101 for the 2 ms task and (198 - 2) /
    // 4 + 1 = 50 for the offset one. How many triggers merge depends on the machine's load, so the
    // lower limits add the overruns and leave slack.
    EXPECT_GE(tasks[1].executions + tasks[1].overruns, 60u);
    EXPECT_LE(tasks[2].executions, 50u);
    EXPECT_GE(tasks[2].executions + tasks[2].overruns, 30u);
    // Asynchronous tasks triggered every 5th and 10th base step.
    EXPECT_LE(tasks[3].executions, 40u);
    EXPECT_GE(tasks[3].executions + tasks[3].overruns, 20u);
    EXPECT_LE(tasks[4].executions, 20u);
    EXPECT_GE(tasks[4].executions + tasks[4].overruns, 10u);
    // The offset task never runs before its offset, and then every 4 ms.
    const auto offsetTimes = timesOf(r.out, 2);
    ASSERT_GE(offsetTimes.size(), 2u) << r.out;
    // The small tolerance absorbs floating-point rounding in the task time.
    EXPECT_GE(offsetTimes[0], 0.002 - 1e-9);
    // 0.006 is the second trigger, offset plus one period, so the first step must belong to the
    // trigger at 0.002.
    EXPECT_LT(offsetTimes[0], 0.006);
    const auto baseTimes = timesOf(r.out, 0);
    // The model stops recording after four times, so a base task with 201 steps has exactly that
    // many.
    ASSERT_EQ(baseTimes.size(), 4u);
    EXPECT_DOUBLE_EQ(baseTimes[1], 0.001);
    // The services' step hooks ran around every step of every task.
    unsigned long long steps = 0;
    // Overruns are left out of the sum: a trigger that finds another pending leads to no step, and
    // so to no hook call.
    for (const auto& [index, t] : tasks) {
        steps += t.executions;
    }
    EXPECT_NE(r.out.find("service hooks pre " + std::to_string(steps) + " post " + std::to_string(steps)),
              std::string::npos)
        << r.out;
    // The stop sequence writes one such record for each of the five tasks.
    EXPECT_EQ(count(r.err, "TET "), 5u);
}

TEST_F(ModelRun, OverriddenBasePeriodTicksEveryTaskFromItsOwnThread) {
    // 0.5 ms pacing: the 1 ms task is no longer the pacing period, so it gets
    // a thread of its own and the timer is re-armed two steps ahead; model
    // time still advances in 1 ms base periods, two per tick.
    const ProcessResult r = run("multi", {"--runDuration", "0.2", "--schedulingPolicy", "SCHED_OTHER",
                                          "--overrideBaseRatePeriod", "0.0005", "--loglevel", "info"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("overrideBaseRatePeriod = 0.0005"), std::string::npos) << r.err;
    // Shows that model time covered the full duration although the base task ran only about half
    // as many steps as without the override.
    EXPECT_NE(r.err.find("Stopping model example_multi at 0.2s"), std::string::npos) << r.err;
    auto tasks = tasksOf(r.out);
    // 101 ticks at model times 0, 0.002, ... 0.2; the 2 ms task on every other one.
    EXPECT_LE(tasks[0].executions, 101u);
    EXPECT_GE(tasks[0].executions + tasks[0].overruns, 60u);
    // Every other one of 101 ticks, counting the first, is 51.
    EXPECT_LE(tasks[1].executions, 51u);
    EXPECT_GE(tasks[1].executions + tasks[1].overruns, 30u);
    EXPECT_EQ(count(r.err, "TET "), 5u);
}

TEST_F(ModelRun, PeriodThatIsNoMultipleOfTheBaseRateIsRefused) {
    const ProcessResult r = run("badratio", {"--runDuration", "0.1", "--schedulingPolicy", "SCHED_OTHER"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The ratio is 1.5, so the 1.5 ms task would fall between base ticks. The check comes before
    // any step, as the zero executions below confirm.
    EXPECT_EQ(exitException(r.err), "0.0015 / 0.001 is not an integer") << r.err;
    EXPECT_EQ(tasksOf(r.out)[0].executions, 0u);
    EXPECT_EQ(count(r.err, "TET "), 0u);  // not stopped: deleted
}

TEST_F(ModelRun, AsynchronousTasksRunOnTriggersFromTheBaseStep) {
    const ProcessResult r = run("async", {"--runDuration", "0.3", "--schedulingPolicy", "SCHED_OTHER"});
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto tasks = tasksOf(r.out);
    // The base task, the event-triggered task with id 5 and the polled task with id 6, in that
    // order.
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0].executions, 301u);
    // Triggered at base steps 10, 20, ... 300.
    EXPECT_EQ(tasks[1].id, 5u);
    // Base step 301 is the last, so the tenth steps number 30. Triggers may merge here, which is
    // why the overruns are added for the lower limit.
    EXPECT_LE(tasks[1].executions, 30u);
    EXPECT_GE(tasks[1].executions + tasks[1].overruns, 15u);
    EXPECT_EQ(tasks[2].id, 6u);  // polled: one step per request it sees
    // Requests to the polled task are kept in a counter and taken one at a time, so they do not
    // merge. The lower limit can therefore look at executions alone.
    EXPECT_LE(tasks[2].executions, 30u);
    EXPECT_GE(tasks[2].executions, 15u);
}

TEST_F(ModelRun, BadTaskIndexEndsTheRunWithAFailure) {
    // The duration of -1 sets no end, so the run can end only through the trigger for task 99,
    // which the model issues in its fifth base step.
    const ProcessResult r = run("badindex", {"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[fatal  ] Base rate exception: Trigger async bad task index: 99"), std::string::npos)
        << r.err;
    // Unlike a failed initialisation, an exception from a running base step still goes through the
    // stop sequence.
    EXPECT_EQ(count(r.err, "TET "), 1u);
}

// In its 30th base step the model sets an error text, "Simulation finished", together with the
// stop flag. The runner must take this as a normal end: status 0 and no fatal record.
TEST_F(ModelRun, ModelFinishingByItselfIsANormalEnd) {
    const ProcessResult r =
        run("single", {"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"}, {{"MODEL_STOP_AFTER", "30"}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The step that asks for the stop is completed and counted, and no other follows it.
    EXPECT_EQ(tasksOf(r.out)[0].executions, 30u);
    EXPECT_EQ(r.err.find("fatal"), std::string::npos) << r.err;
}

TEST_F(ModelRun, SigtermEndsAnEndlessRunPromptly) {
    // A finite lifespan makes the negative duration an error record; the run goes on.
    ProcessOptions po;
    // The trace is needed by the test itself, which follows the child's progress through the
    // printed steps.
    po.env = {{"MODEL_LIFESPAN_DAYS", "1"}, {"MODEL_TRACE", "1"}};
    BackgroundProcess child(argv("multi", {"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"}), po);
    // Waits for the third base step, so the signal meets a run that is under way and not one still
    // starting up.
    ASSERT_TRUE(waitFor([&] { return child.outSoFar().find("step 0 3\n") != std::string::npos; }, 20s))
        << child.errSoFar();
    const auto begin = std::chrono::steady_clock::now();
    const ProcessResult r = child.stop(SIGTERM, 10s);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Stricter than the 10 s granted to stop(), which merely keeps a stuck child from blocking the
    // test.
    EXPECT_LT(took, 3s);
    EXPECT_NE(r.err.find("Ran duration (-1 seconds) must be a positive number."), std::string::npos);
    EXPECT_EQ(count(r.err, "TET "), 5u);
    EXPECT_EQ(count(r.err, "Stopping model example_multi at "), 1u);
    EXPECT_GT(tasksOf(r.out)[0].executions, 0u);
}

// The model's start predicate prints a numbered line each time it is asked and holds until the
// start file exists. The test uses those lines to see that the runner is still waiting.
TEST_F(ModelRun, StartPredicateHoldsTheStartAndSigtermWaitsForIt) {
    const std::string startFile = dir / "start";
    const std::string stopFile = dir / "stop";
    ProcessOptions po;
    po.env = {{"MODEL_START_FILE", startFile}, {"MODEL_STOP_FILE", stopFile}};
    BackgroundProcess child(argv("hold", {"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"}), po);
    // A second check shows that the predicate is asked repeatedly and that the first refusal did
    // not end the wait.
    ASSERT_TRUE(waitFor([&] { return child.outSoFar().find("start check 2\n") != std::string::npos; }, 20s));
    // SIGTERM is not looked at while the start is held.
    ::kill(child.pid(), SIGTERM);
    // Waits for two further checks, because the third may already have been under way when the
    // signal was sent; the fourth shows that waiting went on after it.
    ASSERT_TRUE(waitFor([&] { return child.outSoFar().find("start check 4\n") != std::string::npos; }, 20s));
    EXPECT_TRUE(child.running());
    EXPECT_EQ(child.errSoFar().find("Initializing model"), std::string::npos);
    // The predicate looks only at whether the file exists, so empty content will do. It must not
    // appear before the checks above, or the start would no longer be held.
    vy::testing::writeFile(startFile, "");
    // Started, then stopped at once by the pending SIGTERM.
    const ProcessResult r = child.wait(20s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Initializing model example_hold"), std::string::npos);
    // The run ended through the regular stop sequence, not by the signal killing the process.
    EXPECT_EQ(count(r.err, "TET 0 "), 1u);
}

TEST_F(ModelRun, StopPredicateEndsTheRun) {
    const std::string stopFile = dir / "stop";
    ProcessOptions po;
    // The start file is the test's own directory, which already exists, so the start predicate
    // holds at its first check and only the stop predicate matters here.
    po.env = {{"MODEL_START_FILE", dir.path()}, {"MODEL_STOP_FILE", stopFile}, {"MODEL_TRACE", "1"}};
    BackgroundProcess child(argv("hold", {"--runDuration", "-1", "--schedulingPolicy", "SCHED_OTHER"}), po);
    // The stop file is created only after a step was seen; otherwise the run could end without
    // having stepped.
    ASSERT_TRUE(waitFor([&] { return child.outSoFar().find("step 0 1\n") != std::string::npos; }, 20s));
    vy::testing::writeFile(stopFile, "");
    const ProcessResult r = child.wait(20s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(tasksOf(r.out)[0].executions, 0u);
    EXPECT_EQ(count(r.err, "TET 0 "), 1u);
}

// From step 20 on each step takes 2.5 ms of a 1 ms period, and the model sets an overrun limit of
// 2. Under this policy passing the limit must not end the run: all 101 steps are made and the
// status is 0.
TEST_F(ModelRun, OverrunsAreOnlyCountedUnderSchedOther) {
    const ProcessResult r = run("slow", {"--runDuration", "0.1", "--schedulingPolicy", "SCHED_OTHER"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto tasks = tasksOf(r.out);
    EXPECT_EQ(tasks.at(0).executions, 101u);
    EXPECT_GT(tasks.at(0).overruns, 2u);
    EXPECT_EQ(r.err.find("Overload limit"), std::string::npos);
}

TEST_F(ModelRun, OverrunLimitEndsARealTimeRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "real-time scheduling needs root";
    }
    const ProcessResult r = run("slow", {"--runDuration", "2", "--schedulingPolicy", "SCHED_FIFO"});
    ASSERT_TRUE(r.exited) << r.err;
    // Even root may be denied real-time scheduling or memory locking, for instance in a container.
    // This has to be sorted out before the exit code is checked, since such a refusal says nothing
    // about the overrun limit.
    if (r.err.find("EPERM") != std::string::npos || r.err.find("Operation not permitted") != std::string::npos ||
        r.err.find("mlockall failed") != std::string::npos) {
        GTEST_SKIP() << "real-time scheduling refused: " << r.err;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The 2 is the limit set by the model's "slow" mode, and tid=0 is the base task. The number of
    // overruns follows directly and varies from run to run.
    const std::string overload = "[fatal  ] Overload limit (2) exceeded in 0.001s (tid=0) rate with ";
    const auto at = r.err.find(overload);
    ASSERT_NE(at, std::string::npos) << r.err;
    const auto tail = r.err.substr(at + overload.size());
    const unsigned long counted = std::strtoul(tail.c_str(), nullptr, 10);
    EXPECT_GT(counted, 2u);
    // Makes sure that the number is followed at once by the word: for "3 overloads" the word's
    // position 1 equals the length of "3".
    EXPECT_EQ(tail.find(" overloads"), std::to_string(counted).size());
    const auto tasks = tasksOf(r.out);
    // The full 2 s would take 2001 steps. Steps become slow at the 20th, so the limit is passed
    // soon after.
    EXPECT_LT(tasks.at(0).executions, 100u);  // ended long before the duration
    EXPECT_GT(tasks.at(0).overruns, 2u);
}

// Adds an eventfd that serves as the go channel: the test writes to it, and the model waits on it
// for each base step.
class OrchestratedRun : public ModelRun {
protected:
    // The counter starts at 0, so no step is due until a test writes. Without the close-on-exec
    // flag the descriptor stays open across exec.
    OrchestratedRun() : go(::eventfd(0, 0)) {}  // inherited by the model
    ~OrchestratedRun() override { ::close(go); }
    int go;
};

TEST_F(OrchestratedRun, StepsExactlyOncePerGoSignal) {
    ASSERT_GE(go, 0);
    ProcessOptions po;
    // The model learns the descriptor by its number, which is the same in the child because the
    // descriptor is inherited.
    po.env = {{"SILSIM_GO_FD_0", std::to_string(go)}, {"MODEL_TRACE", "1"}};
    BackgroundProcess child(
        argv("single", {"--runDuration", "-1", "--timerMode", "orchestrated", "--schedulingPolicy", "SCHED_OTHER"}),
        po);
    ASSERT_TRUE(waitFor([&] { return child.outSoFar().find("initialized\n") != std::string::npos; }, 20s))
        << child.errSoFar();
    // Each signal is sent only after the previous step was seen. An eventfd adds up what is
    // written to it, so two quick writes could be read as a single value of 2 and the steps would
    // no longer match the signals.
    for (int i = 1; i <= 5; ++i) {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(go, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        const std::string line = "step 0 " + std::to_string(i) + "\n";
        ASSERT_TRUE(waitFor([&] { return child.outSoFar().find(line) != std::string::npos; }, 20s)) << line;
    }
    const ProcessResult r = child.stop(SIGTERM, 10s);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The start is announced before the channels are opened.
    const auto starting = r.err.find("Starting model example_single in orchestrated mode");
    const auto channel = r.err.find("Task 0 go channel fd=" + std::to_string(go));
    ASSERT_NE(starting, std::string::npos) << r.err;
    ASSERT_NE(channel, std::string::npos) << r.err;
    EXPECT_LT(starting, channel) << r.err;
    // Ending the run by SIGTERM must not add a step without a go signal; the printed trace below
    // has to agree.
    EXPECT_EQ(tasksOf(r.out)[0].executions, 5u);
    EXPECT_EQ(count(r.out, "step 0 "), 5u);
}

TEST_F(OrchestratedRun, GoChannelThatIsNotAnEventfdIsRefused) {
    // Waiting on a pipe or a terminal as a go channel would block on or eat
    // what belongs to someone else.
    int pipeFds[2];
    // Descriptors from pipe() are inherited across exec, so the model finds an open descriptor of
    // the wrong kind and not merely an invalid number.
    ASSERT_EQ(::pipe(pipeFds), 0);
    const ProcessResult r = run("single", {"--runDuration", "-1", "--timerMode", "orchestrated"},
                                {{"SILSIM_GO_FD_0", std::to_string(pipeFds[0])}});
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Environment variable SILSIM_GO_FD_0 names descriptor " + std::to_string(pipeFds[0]) +
                         ", which is not an eventfd"),
              std::string::npos)
        << r.err;
}

// Uses the plain fixture, as no channel is wanted. The entry without a value keeps the variable
// out of the model's environment, whatever the test itself was started with.
TEST_F(ModelRun, OrchestratedRunWithoutItsGoChannelFails) {
    const ProcessResult r =
        run("single", {"--runDuration", "-1", "--timerMode", "orchestrated"}, {{"SILSIM_GO_FD_0", std::nullopt}});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(exitException(r.err), "Orchestrated mode requires environment variable SILSIM_GO_FD_0") << r.err;
}

}  // namespace

namespace {

TEST(ModelRunUnprivileged, BaseRateThatCannotIsolateItselfEndsTheRun) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "dropping to another user needs root";
    }
    // Under a real-time policy the base-rate thread takes root ids to lock
    // memory; as nobody that fails before the loop runs.
    ProcessOptions po;
    po.timeout = 30s;
    // The root directory can be entered by any user, which need not hold for the directory the
    // test was started in.
    po.workingDir = "/";
    const ProcessResult r = vy::testing::runInChild(
        [] {
            // The rights are dropped before exec, so the model never runs as root here. If
            // dropping fails, its code ends the child and the model is not started.
            if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody())) return rc;
            ::execl(MODEL_EXAMPLE_PATH, MODEL_EXAMPLE_PATH, "single", "--runDuration", "-1", "--schedulingPolicy",
                    "SCHED_FIFO", static_cast<char*>(nullptr));
            // Reached only when exec fails. The status 127 differs from the expected 1, so a
            // program that could not be started is not mistaken for the failure under test.
            std::fprintf(stderr, "exec %s: %s\n", MODEL_EXAMPLE_PATH, std::strerror(errno));
            return 127;
        },
        po);
    VY_SKIP_IF_NOT_PERMITTED(r);
    // With a duration of -1 the run would go on until the time limit if the failed base-rate
    // thread did not end it.
    ASSERT_FALSE(r.timedOut) << r.err;
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("[fatal  ] Base rate exception: Failed to become root group: "), std::string::npos) << r.err;
    // The stop sequence still runs, although the base-rate loop was never entered.
    EXPECT_EQ(count(r.err, "TET 0 "), 1u);
}

}  // namespace
