/*
 * Free functions that reach the running model without being handed it: each call looks up the
 * model instance, then forwards to it or to its services. Without a model they throw instead of
 * dereferencing null.
 */
#include "vy/scheduler/TaskInterface.h"

#include <stdexcept>

#include "TaskAccounting.h"
#include "vy/scheduler/Model.h"

namespace vy::scheduler {
namespace {

Model& currentModel() {
    Model* model = Model::instance();
    if (!model) {
        throw std::runtime_error("No model is running");
    }
    return *model;
}

}  // namespace

std::uint32_t triggerAsyncSubRate(std::uint32_t taskId) { return currentModel().triggerAsyncTask(taskId); }

std::int32_t taskConnectionID(std::uint32_t taskId) { return currentModel().taskConnectionId(taskId); }

void InvokePreStep(std::uint32_t taskIndex) {
    Model& model = currentModel();
    // The index is a position in info().tasks, not a task id, and is used as given, so the caller
    // must keep it in range.
    model.services().PreStep(&model.info().tasks[taskIndex]);
}

void InvokePostStep(std::uint32_t taskIndex) {
    Model& model = currentModel();
    model.services().PostStep(&model.info().tasks[taskIndex]);
}

double getTaskTime(std::uint32_t taskIndex) { return loadTaskTime(currentModel().info().tasks[taskIndex]); }

WaitControlPointRegistrar* getWaitControlPointRegistrar() { return &currentModel().registrar(); }

}  // namespace vy::scheduler
