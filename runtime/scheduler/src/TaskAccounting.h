#pragma once
// Overrun counting, execution-time recording and the texts built from a
// task's counters, shared by the base rate and the task threads.

#include <cstdint>
#include <string>

#include "vy/scheduler/TaskInfo.h"

namespace vy::scheduler {

// Adds v overruns once the warm-up is over; returns whether the task is now
// beyond its overrun limit (also when nothing was added).
bool addOverruns(TaskInfo& task, std::uint32_t v);

// Records an execution time (ns) taken at model time t once the warm-up is over.
void recordExecutionTime(TaskInfo& task, std::uint64_t ns, double t);

// Text of an exceeded overrun limit.
std::string overloadMessage(const TaskInfo& task);

// "TET <id> avg: <a>\tmin: <b>\tmax: <c>" in seconds.
std::string executionTimeLine(const TaskInfo& task);

bool isRealTimePolicy(const std::string& policy);

// When the base rate does not step the base task, its thread counts the
// executions while the base-rate thread counts its overruns: both counters
// are read and written atomically in place (the record stays a plain struct).
inline std::uint64_t loadExecutions(const TaskInfo& task) {
    return __atomic_load_n(&task.executions, __ATOMIC_RELAXED);
}

inline void countExecution(TaskInfo& task) { __atomic_add_fetch(&task.executions, 1, __ATOMIC_RELAXED); }

// Task time is written by the base-rate thread and by the task's own thread.
inline double loadTaskTime(const TaskInfo& task) {
    double value;
    __atomic_load(&task.time, &value, __ATOMIC_RELAXED);
    return value;
}

inline void storeTaskTime(TaskInfo& task, double value) { __atomic_store(&task.time, &value, __ATOMIC_RELAXED); }

}  // namespace vy::scheduler
