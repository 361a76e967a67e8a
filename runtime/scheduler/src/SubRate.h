#pragma once
// The thread of one task that the base rate does not step itself: a periodic
// task ticked by the base rate, an asynchronous task woken by its trigger, or
// a task whose own predicate releases it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "PiMutex.h"
#include "vy/scheduler/EventFd.h"
#include "vy/scheduler/TaskInfo.h"
#include "vy/scheduler/Thread.h"

namespace vy::scheduler {

class StartGate;
namespace silsim {
class SyncChannel;
}

// How a model's task thread begins: it tells the gate when its scheduling is
// set (or failed) and then waits there until the run starts. The model made
// the root-id check of a real-time policy once, up front; its failure is
// raised by every thread as its scheduling failure.
struct TaskStart {
    StartGate* gate = nullptr;
    bool rootIdsChecked = false;
    std::exception_ptr rootIdsError;
};

// The whole ratio a / b; std::runtime_error "<a> / <b> is not an integer"
// when a is not a whole multiple of b (relative tolerance 1e-5).
std::int32_t ratioOf(double a, double b);

class SubRate {
public:
    using StepFunction = std::function<void(TaskInfo&)>;
    using ExceptionHandler = std::function<void(std::exception_ptr)>;

    static constexpr std::uint64_t kStackSize = 0x800000;

    // Periodic: ticked by the base rate every ratio base ticks, first after
    // the offset.
    static std::unique_ptr<SubRate> periodic(TaskInfo& task, StepFunction step, const std::string& policy,
                                             double basePeriod, const TaskStart& start = {});
    // Woken by its trigger.
    static std::unique_ptr<SubRate> eventTriggered(TaskInfo& task, StepFunction step, const std::string& policy,
                                                   const TaskStart& start = {});
    // Released whenever poll returns true; spins on it otherwise.
    static std::unique_ptr<SubRate> polling(TaskInfo& task, std::function<bool()> poll, StepFunction step,
                                            const std::string& policy, const TaskStart& start = {});
    // Released by its go channel. Blocks on the channel and on its own
    // trigger together, so stop ends it without a signal on the channel;
    // once stopRequested is set it steps no more and blocks until stop.
    static std::unique_ptr<SubRate> orchestrated(TaskInfo& task, silsim::SyncChannel& go,
                                                 const std::atomic<bool>& stopRequested, StepFunction step,
                                                 const std::string& policy, const TaskStart& start = {});

    ~SubRate();
    SubRate(const SubRate&) = delete;
    SubRate& operator=(const SubRate&) = delete;

    // Adds n base ticks; notifies the trigger when the counter was 0.
    // Returns the counter before the tick.
    std::uint32_t tick(std::uint32_t n);
    // Base ticks until the next trigger.
    std::int64_t ticksUntilDue() const;
    // Ends and joins the thread.
    void stop();

    // Receives the exception that ended the thread; one that came before the
    // handler was set is handed over at once.
    void setExceptionHandler(ExceptionHandler handler);

    TaskInfo& task() const { return *task_; }
    std::uint32_t ratio() const { return ratio_; }
    std::uint32_t counter() const { return counter_.load(std::memory_order_relaxed); }
    EventFd& trigger() { return trigger_; }

private:
    SubRate(TaskInfo& task, StepFunction step, std::function<bool()> poll, const std::string& policy,
            std::uint32_t ratio, std::uint32_t counter, const TaskStart& start);
    void launch(bool pollingLoop);
    void runEventLoop();
    void runPollingLoop();
    void emitException(std::exception_ptr error);
    void applyScheduling(const char* failureText);
    // False when the run was cancelled before it started.
    bool beginThread(const char* failureText);
    bool awaitGo(silsim::SyncChannel& go, const std::atomic<bool>& stopRequested);

    TaskInfo* task_;
    StepFunction step_;
    EventFd trigger_;
    std::function<bool()> poll_;
    std::uint32_t ratio_;
    // Written by one ticking thread for a periodic task; asynchronous tasks
    // may be ticked from several threads, their counter stays 0.
    std::atomic<std::uint32_t> counter_;
    std::unique_ptr<Thread> thread_;
    std::atomic<bool> running_{true};
    // Taken by a failing task thread: inherit its priority to whoever holds it.
    PiMutex exceptionMutex_;
    ExceptionHandler exceptionHandler_;
    std::exception_ptr pendingException_;
    std::string schedulingPolicy_;
    TaskStart start_;
};

}  // namespace vy::scheduler
