#pragma once
// The description a generated model hands to runModel. It must outlive the
// run; the runner reorders and renumbers its tasks and writes their counters.

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vy/scheduler/TaskInfo.h"

namespace vy::scheduler {

struct ModelInfo {
    std::string name;
    std::function<void()> initialize;
    std::function<void()> terminate;
    // Address of the model's error-text pointer; the runner takes the text
    // and sets the pointer back to null. "Simulation finished" is no error.
    std::function<const char**()> errorStatus;
    // Address of the model's stop byte; non-zero ends the run.
    std::function<unsigned char*()> stopRequestFlag;
    // At least one; after ordering the first (fastest periodic) is the base task.
    std::vector<TaskInfo> tasks;
    // Application lifespan in days; infinity means none.
    double lifespanDays = std::numeric_limits<double>::infinity();
    double baseRatePeriod = 0.0;  // s
};

}  // namespace vy::scheduler
