#pragma once
// Calls a generated model and its services make during a run. All act on the
// current model and are valid only while runModel runs.

#include <cstdint>

#include "vy/scheduler/WaitControlPointRegistrar.h"

namespace vy::scheduler {

// Wakes the thread of an asynchronous task; returns the counter before the
// tick (0). Raises std::runtime_error "Trigger async bad task index: <id>"
// for an id without a task thread. Only for asynchronous tasks.
std::uint32_t triggerAsyncSubRate(std::uint32_t taskId);

// Identifier through which an outside interrupt would reach the task; 0 is
// the base task and needs the interrupt timer.
std::int32_t taskConnectionID(std::uint32_t taskId);

// Services' step hooks around a step the model performs itself. taskIndex is
// the position in the ordered task list and is not range-checked.
void InvokePreStep(std::uint32_t taskIndex);
void InvokePostStep(std::uint32_t taskIndex);

// Task time in seconds; taskIndex as above.
double getTaskTime(std::uint32_t taskIndex);

WaitControlPointRegistrar* getWaitControlPointRegistrar();

}  // namespace vy::scheduler
