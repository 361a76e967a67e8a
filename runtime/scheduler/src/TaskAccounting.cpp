/*
 * Keeps a task's overrun count and timing samples, holding both back while the task warms up, and
 * turns them into text. The counter sits in a plain struct and is accessed with relaxed atomic
 * built-ins, which keep each access whole but order nothing else.
 */
#include "TaskAccounting.h"

#include <sstream>

namespace vy::scheduler {

bool addOverruns(TaskInfo& task, std::uint32_t v) {
    std::uint32_t overruns = __atomic_load_n(&task.overruns, __ATOMIC_RELAXED);
    // With warmupExecutions at 2, overruns count from 3 executions on, while recordExecutionTime
    // already samples at 2.
    if (loadExecutions(task) > task.warmupExecutions) {
        overruns = __atomic_add_fetch(&task.overruns, v, __ATOMIC_RELAXED);
    }
    // The limit itself is still allowed: with a limit of 5, the fifth overrun gives false and the
    // sixth true.
    return overruns > task.overrunLimit;
}

void recordExecutionTime(TaskInfo& task, std::uint64_t ns, double t) {
    if (loadExecutions(task) >= task.warmupExecutions) {
        task.stats.addSample(ns, t);
    }
}

std::string overloadMessage(const TaskInfo& task) {
    std::ostringstream out;
    switch (task.kind) {
    case TaskKind::Periodic:
        out << "Overload limit (" << task.overrunLimit << ") exceeded in " << task.period << "s (tid=" << task.id
            << ") rate with " << __atomic_load_n(&task.overruns, __ATOMIC_RELAXED) << " overloads";
        break;
    case TaskKind::Asynchronous:
        out << "Overload limit (" << task.overrunLimit << ") exceeded in asynchronous task (" << task.id << ") with "
            << __atomic_load_n(&task.overruns, __ATOMIC_RELAXED) << " overloads";
        break;
    default: out << "Erroneous overload limit mode";
    }
    return out.str();
}

std::string executionTimeLine(const TaskInfo& task) {
    // Going through float keeps about seven significant digits: 1500000 ns becomes roughly 0.0015.
    auto seconds = [](std::uint64_t ns) { return static_cast<double>(static_cast<float>(ns) / 1000000000.0f); };
    std::ostringstream out;
    out << "TET " << task.id << " "
        << "avg: " << seconds(task.stats.average) << "\tmin: " << seconds(task.stats.minimum)
        << "\tmax: " << seconds(task.stats.maximum);
    return out.str();
}

bool isRealTimePolicy(const std::string& policy) { return policy == "SCHED_FIFO" || policy == "SCHED_RR"; }

}  // namespace vy::scheduler
