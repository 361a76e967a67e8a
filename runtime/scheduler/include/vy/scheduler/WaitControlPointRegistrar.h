#pragma once
// Predicates with which a model or its services hold back the start of a run
// or ask for its end. Register them before the model's start wait begins
// (for example in a service's PreInitialize); they run on the main thread.

#include <functional>
#include <vector>

namespace vy::scheduler {

class WaitControlPointRegistrar {
public:
    using Predicate = std::function<bool()>;

    void registerStartFunction(Predicate predicate);
    void registerStopFunction(Predicate predicate);

    // Every start predicate true, in registration order, stopping at the
    // first false; true when none is registered.
    bool allStartConditionsMet() const;
    // Some stop predicate true, stopping at the first true; false when none
    // is registered. An empty predicate raises std::bad_function_call.
    bool anyStopConditionMet() const;

private:
    std::vector<Predicate> startFunctions_;
    std::vector<Predicate> stopFunctions_;
};

}  // namespace vy::scheduler
