#pragma once
// One task of a generated model as the generated code describes it: the
// fastest periodic rate, a slower rate or an asynchronous task.

#include <cstdint>
#include <functional>

#include "vy/scheduler/ITimer.h"

namespace vy::scheduler {

enum class TriggerMode : std::int32_t { Time = 0, Interrupt = 1, Polling = 2 };

// Other values are carried through but never stepped.
enum class TaskKind : std::int32_t { Periodic = 0, Asynchronous = 1 };

struct TaskInfo {
    // Asynchronous tasks keep theirs; every other task is renumbered to its
    // position in the ordered task list when the model is built.
    std::uint32_t id = 0;
    std::function<void()> step;
    // Predicate of an externally polled task; may be empty.
    std::function<bool()> poll;
    TriggerMode trigger = TriggerMode::Time;
    TaskKind kind = TaskKind::Periodic;
    double period = 0.0;  // s
    double offset = 0.0;  // s
    // Requested real-time priority; periodic priorities above 0 are remapped.
    std::int32_t priority = 0;
    std::uint64_t executions = 0;
    std::uint32_t overruns = 0;
    // Steps during which neither overruns nor execution times are counted.
    std::uint32_t warmupExecutions = 0;
    // Overruns tolerated before a real-time run is ended.
    std::uint32_t overrunLimit = 0;
    // Execution times in ns, with the model times of minimum and maximum.
    TimingStats stats;
    double time = 0.0;  // task time, s
};

}  // namespace vy::scheduler
