#include "TaskAccounting.h"

#include <sstream>

namespace vy::scheduler {

bool addOverruns(TaskInfo& task, std::uint32_t v) {
    if (task.executions > task.warmupExecutions) {
        task.overruns += v;
    }
    return task.overruns > task.overrunLimit;
}

void recordExecutionTime(TaskInfo& task, std::uint64_t ns, double t) {
    if (task.executions >= task.warmupExecutions) {
        task.stats.addSample(ns, t);
    }
}

std::string overloadMessage(const TaskInfo& task) {
    std::ostringstream out;
    switch (task.kind) {
    case TaskKind::Periodic:
        out << "Overload limit (" << task.overrunLimit << ") exceeded in " << task.period << "s (tid=" << task.id
            << ") rate with " << task.overruns << " overloads";
        break;
    case TaskKind::Asynchronous:
        out << "Overload limit (" << task.overrunLimit << ") exceeded in asynchronous task (" << task.id << ") with "
            << task.overruns << " overloads";
        break;
    default: out << "Erroneous overload limit mode";
    }
    return out.str();
}

std::string executionTimeLine(const TaskInfo& task) {
    auto seconds = [](std::uint64_t ns) { return static_cast<double>(static_cast<float>(ns) / 1000000000.0f); };
    std::ostringstream out;
    out << "TET " << task.id << " "
        << "avg: " << seconds(task.stats.average) << "\tmin: " << seconds(task.stats.minimum)
        << "\tmax: " << seconds(task.stats.maximum);
    return out.str();
}

bool isRealTimePolicy(const std::string& policy) { return policy == "SCHED_FIFO" || policy == "SCHED_RR"; }

}  // namespace vy::scheduler
