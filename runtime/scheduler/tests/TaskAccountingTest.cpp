// Overrun counting, execution-time statistics and the texts built from them.
#include <gtest/gtest.h>

#include "TaskAccounting.h"

using namespace vy::scheduler;

namespace {

TEST(TaskAccounting, OverrunsCountOnlyAfterTheWarmup) {
    TaskInfo task;
    task.warmupExecutions = 3;
    task.overrunLimit = 2;
    // With a warmup of 3, the 5 overruns offered at executions 0 to 3 are discarded, so the total
    // is still 0 afterwards. Counting starts at execution 4.
    for (std::uint64_t executions = 0; executions <= 3; ++executions) {
        task.executions = executions;
        EXPECT_FALSE(addOverruns(task, 5));
    }
    EXPECT_EQ(task.overruns, 0u);
    task.executions = 4;
    EXPECT_FALSE(addOverruns(task, 2));  // at the limit, not beyond
    EXPECT_TRUE(addOverruns(task, 1));
    EXPECT_EQ(task.overruns, 3u);
    EXPECT_TRUE(addOverruns(task, 0));  // still beyond without adding
}

TEST(TaskAccounting, ExecutionTimesAreRecordedFromTheLastWarmupStep) {
    TaskInfo task;
    task.warmupExecutions = 3;
    // One below the warmup of 3, so this sample is dropped. Times are kept from execution 3 on,
    // one execution earlier than overruns are counted.
    task.executions = 2;
    recordExecutionTime(task, 1000, 0.002);
    EXPECT_EQ(task.stats.average, 0u);
    task.executions = 3;
    recordExecutionTime(task, 1000, 0.003);
    recordExecutionTime(task, 3000, 0.004);
    recordExecutionTime(task, 500, 0.005);
    EXPECT_EQ(task.stats.minimum, 500u);
    // The time stored next to an extreme is the third argument of the call that set it: 500 came
    // with 0.005 and 3000 with 0.004.
    EXPECT_EQ(task.stats.minimumTime, 0.005);
    EXPECT_EQ(task.stats.maximum, 3000u);
    EXPECT_EQ(task.stats.maximumTime, 0.004);
    EXPECT_EQ(task.stats.last, 500u);
    // 1000, then (1000*127+3000)>>7 = 1015, then (1015*127+500)>>7 = 1010
    EXPECT_EQ(task.stats.average, 1010u);
}

// A periodic task is named by its period and id, an asynchronous one by its id alone. The cast
// value 9 matches no enumerator and must reach the fallback text.
TEST(TaskAccounting, OverloadTextPerKind) {
    TaskInfo task;
    task.id = 4;
    task.period = 0.002;
    task.overrunLimit = 2;
    task.overruns = 3;
    const struct {
        TaskKind kind;
        const char* text;
    } cases[] = {
        {TaskKind::Periodic, "Overload limit (2) exceeded in 0.002s (tid=4) rate with 3 overloads"},
        {TaskKind::Asynchronous, "Overload limit (2) exceeded in asynchronous task (4) with 3 overloads"},
        {static_cast<TaskKind>(9), "Erroneous overload limit mode"},
    };
    for (const auto& c : cases) {
        task.kind = c.kind;
        EXPECT_EQ(overloadMessage(task), c.text);
    }
}

TEST(TaskAccounting, ReportLineInSeconds) {
    TaskInfo task;
    task.stats.average = 12400;
    task.stats.minimum = 10000;
    task.stats.maximum = 15000;
    // The statistics are in nanoseconds and the line is in seconds with up to six significant
    // digits: 12400 becomes 1.24e-05.
    EXPECT_EQ(executionTimeLine(task), "TET 0 avg: 1.24e-05\tmin: 1e-05\tmax: 1.5e-05");
    TaskInfo never;
    never.id = 3;
    // A task without samples still has its minimum at the largest 64-bit value,
    // 18446744073709551615, which prints as 1.84467e+10 seconds.
    EXPECT_EQ(executionTimeLine(never), "TET 3 avg: 0\tmin: 1.84467e+10\tmax: 0");
}

// The comparison is case-sensitive, so the lower-case spelling does not count as real time.
TEST(TaskAccounting, RealTimePoliciesAreExactTexts) {
    EXPECT_TRUE(isRealTimePolicy("SCHED_FIFO"));
    EXPECT_TRUE(isRealTimePolicy("SCHED_RR"));
    EXPECT_FALSE(isRealTimePolicy("SCHED_OTHER"));
    EXPECT_FALSE(isRealTimePolicy("sched_fifo"));
}

}  // namespace
