/*
 * Runs add-on registration as a task on a work queue owned by one process-wide object. The free
 * functions forward to it: startup acquires, registerAddOns queues the task, and shutdown
 * releases. The last release terminates the queue and then shuts down the Registry. One mutex
 * guards the queue pointer, the shut-down flag and the acquire count.
 */
#include "addonsmetadatasource/AddOnsMetadataSource.h"

#include "OrderedWorkQueue.h"
#include "addons/Registry.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/usm/scoped_singletons.h"

namespace addonsmetadatasource {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::addonsmetadatasource");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

std::shared_ptr<OrderedWorkQueue> newQueue() { return std::make_shared<OrderedWorkQueue>("AddOnsMetadataSource"); }

void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// Swallows exceptions because the destructor calls it too, and one escaping from there would end
// the program.
void terminateQueue(const std::shared_ptr<OrderedWorkQueue>& queue) {
    try {
        if (queue) queue->terminate(false);
    } catch (...) {
        logCaught();
    }
}

}  // namespace

void startup() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    AddOnsMetadataSource::getInstance().acquire();
}

void registerAddOns() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    AddOnsMetadataSource::getInstance().registerAddOnsAsynchronously();
}

void shutdown() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    AddOnsMetadataSource::getInstance().shutdown();
}

bool isRegistrationWorkerArmed() { return AddOnsMetadataSource::getInstance().isArmed(); }

AddOnsMetadataSource& AddOnsMetadataSource::getInstance() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    static AddOnsMetadataSource instance;
    return instance;
}

AddOnsMetadataSource::AddOnsMetadataSource() : queue_(newQueue()) {}

AddOnsMetadataSource::~AddOnsMetadataSource() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::shared_ptr<OrderedWorkQueue> queue;
    {
        // The lock covers just the change of state. The queue is terminated after it is released,
        // so mutex_ is not held meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutDown_) return;
        shutDown_ = true;
        queue = queue_;
    }
    terminateQueue(queue);
}

void AddOnsMetadataSource::acquire() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::lock_guard<std::mutex> lock(mutex_);
    // A terminated queue is not reused: acquiring after a shutdown starts with a new one.
    if (shutDown_ || !queue_) {
        queue_ = newQueue();
        shutDown_ = false;
    }
    ++acquireCount_;
}

void AddOnsMetadataSource::registerAddOnsAsynchronously() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::shared_ptr<OrderedWorkQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The local copy keeps the queue object alive even if acquire replaces queue_ in the
        // meantime.
        queue = queue_;
    }
    try {
        (void)queue->pushWithFuture([] { addons::Registry::getInstance().registerAddOns(); });
    } catch (...) {
        logCaught();
    }
}

void AddOnsMetadataSource::shutdown() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::shared_ptr<OrderedWorkQueue> queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Calls are counted: after two acquires the first shutdown goes from 2 to 1 and returns,
        // the second reaches 0 and carries on. The test keeps the count from dropping below zero.
        if (acquireCount_ > 0) --acquireCount_;
        if (acquireCount_ > 0 || shutDown_) return;
        shutDown_ = true;
        queue = queue_;
    }
    terminateQueue(queue);
    // By now the queue has been terminated; without an active context the Registry is left
    // untouched.
    if (!foundation::usm::isRequiredContextActive()) {
        FOUNDATION_DIAG_LOG(channel(), 0x100,
                            "AddOnsMetadataSource::shutdown() ran without an active Registry context; the "
                            "product/support-package worker queues were not drained here");
        return;
    }
    // Uses findInstance so that shutting down does not create a Registry.
    if (auto* registry = addons::Registry::findInstance()) registry->shutdown();
}

bool AddOnsMetadataSource::isArmed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !shutDown_ && queue_ != nullptr;
}

}  // namespace addonsmetadatasource
