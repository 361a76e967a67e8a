/*
 * Collects start and stop predicates and evaluates them on request, in order of registration and
 * only until the result is settled, so a later predicate may not be called.
 */
#include "vy/scheduler/WaitControlPointRegistrar.h"

#include <algorithm>

namespace vy::scheduler {

void WaitControlPointRegistrar::registerStartFunction(Predicate predicate) {
    startFunctions_.push_back(std::move(predicate));
}

void WaitControlPointRegistrar::registerStopFunction(Predicate predicate) {
    stopFunctions_.push_back(std::move(predicate));
}

bool WaitControlPointRegistrar::allStartConditionsMet() const {
    // With nothing registered this is true, so an empty list holds no start back.
    return std::all_of(startFunctions_.begin(), startFunctions_.end(), [](const Predicate& p) { return p(); });
}

bool WaitControlPointRegistrar::anyStopConditionMet() const {
    // With nothing registered this is false, so an empty list never asks for a stop.
    return std::any_of(stopFunctions_.begin(), stopFunctions_.end(), [](const Predicate& p) { return p(); });
}

}  // namespace vy::scheduler
