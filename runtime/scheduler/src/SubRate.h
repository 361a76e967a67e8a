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

#include "vy/scheduler/EventFd.h"
#include "vy/scheduler/TaskInfo.h"
#include "vy/scheduler/Thread.h"

namespace vy::scheduler {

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
                                             double basePeriod);
    // Woken by its trigger.
    static std::unique_ptr<SubRate> eventTriggered(TaskInfo& task, StepFunction step, const std::string& policy);
    // Released whenever poll returns true; spins on it otherwise.
    static std::unique_ptr<SubRate> polling(TaskInfo& task, std::function<bool()> poll, StepFunction step,
                                            const std::string& policy);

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
            std::uint32_t ratio, std::uint32_t counter);
    void launch(bool pollingLoop);
    void runEventLoop();
    void runPollingLoop();
    void emitException(std::exception_ptr error);
    void applyScheduling(const char* failureText);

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
    std::mutex exceptionMutex_;
    ExceptionHandler exceptionHandler_;
    std::exception_ptr pendingException_;
    std::string schedulingPolicy_;
};

}  // namespace vy::scheduler
