// The base rate of a model: the choice of its timer and the loop of the
// base-rate thread.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "RunnerLog.h"
#include "Scheduling.h"
#include "SubRate.h"
#include "TaskAccounting.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/ExtPollTimer.h"
#include "vy/scheduler/FreeRunTimer.h"
#include "vy/scheduler/InterruptTimer.h"
#include "vy/scheduler/Model.h"
#include "vy/scheduler/PollingTimer.h"
#include "vy/scheduler/ProcessUtils.h"
#include "vy/scheduler/PulseTimer.h"
#include "vy/scheduler/VariableStepPulseTimer.h"

namespace vy::scheduler {

// The choice runs in a fixed order: free run wins over the trigger mode of the first task, and a
// trigger that matches no branch throws. The timer is only created here; timerStarted_ is cleared
// because the new object has not been started.
void Model::createTimer() {
    const TaskInfo& base = modelInfo_->tasks.front();
    const std::string& name = modelInfo_->name;
    const double effective = effectiveBasePeriod();
    // Seconds become whole nanoseconds with the fraction cut off: 0.0005 s gives 500000. A period
    // below 1 ns becomes 0, which PollingTimer and PulseTimer reject with an exception.
    const auto periodNs = static_cast<std::uint64_t>(effective * 1000000000.0);
    if (freeRun_) {
        timer_ = std::make_unique<FreeRunTimer>();
        logRecord(SeverityLevel::info, "Starting model " + name + " in freerun mode (no wall-clock pacing)");
    } else if (base.trigger == TriggerMode::Interrupt) {
        timer_ = std::make_unique<InterruptTimer>();
        logRecord(SeverityLevel::info, "Starting model in external event interrupt mode, " + name);
    } else if (base.trigger == TriggerMode::Polling) {
        timer_ = std::make_unique<ExtPollTimer>(base.poll);
        logRecord(SeverityLevel::info, "Starting model in external event polling mode, " + name);
    } else if (base.trigger == TriggerMode::Time) {
        // Both values are in seconds, and equality selects polling: with a threshold of 0.0005, a
        // period of 0.0005 polls and one of 0.001 uses a pulse timer.
        if (pollingThreshold_ >= effective) {
            timer_ = std::make_unique<PollingTimer>(periodNs);
            logRecord(SeverityLevel::info, "Starting model " + name + " in time polling mode");
            logRecord(SeverityLevel::info, "PTP clock synchronization does not work in polling mode");
        } else {
            // When the base thread does not run the first task itself, baseRateLoop sets the
            // distance to each next wakeup, so the timer has to support variable steps.
            if (baseRunsFirstTask_) {
                timer_ = std::make_unique<PulseTimer>(periodNs);
            } else {
                timer_ = std::make_unique<VariableStepPulseTimer>(periodNs);
            }
            if (vy::scheduler::relativeTimer()) {
                logRecord(SeverityLevel::info, "Using a relative timer (PTP will have no affect on model execution)");
            }
            logRecord(SeverityLevel::info, "Starting model " + name);
        }
    } else {
        throw std::runtime_error("Unknown timer trigger mode when starting model, " + name);
    }
    timerStarted_ = false;
}

// Finds how many base ticks can pass before the nearest periodic sub-rate is due. Due counts of 4
// and 6 give 4; counts of zero or below are skipped, so the result is at least 1.
std::uint64_t Model::nextStepCount() const {
    std::uint64_t n = std::numeric_limits<std::uint64_t>::max();
    for (const auto& entry : subRates_) {
        if (entry.second->task().kind == TaskKind::Periodic) {
            const std::int64_t due = entry.second->ticksUntilDue();
            if (due > 0 && static_cast<std::uint64_t>(due) < n) {
                n = static_cast<std::uint64_t>(due);
            }
        }
    }
    // Without any periodic task thread the base rate advances one tick at a time.
    return n == std::numeric_limits<std::uint64_t>::max() ? 1 : n;
}

// Each pass waits for the timer, publishes the model time to the tasks, ticks the sub-rates,
// optionally runs the first task and then advances the time. The outcome leaves the thread through
// runResult_, as a value or as the caught exception, and a stop is requested either way.
void Model::baseRateLoop() {
    try {
        blockAllSignals();
        TaskInfo& base = modelInfo_->tasks.front();
        try {
            // An error caught in an earlier check of the root ids is rethrown here, so that it is
            // nested in the same message as a failure of the scheduling call. If the check was
            // already made, the call below does not repeat it.
            if (taskStart_->rootIdsError) {
                std::rethrow_exception(taskStart_->rootIdsError);
            }
            setSchedulingChecked(schedulingPolicy_, base.priority, !taskStart_->rootIdsChecked);
            setThreadName("baserate");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("Failed to set baserate thread parameters."));
        }
        const std::uint64_t settle = 100000;
        busyWaitFor(settle);
        waitForTaskThreads();

        const double basePeriod = modelInfo_->baseRatePeriod;
        const double tolerance = 0.001 * basePeriod;
        std::uint64_t n = baseRunsFirstTask_ ? 1 : nextStepCount();
        for (;;) {
            if (hasError() || isStopRequested()) {
                break;
            }
            const std::int32_t k = timer_->wait();
            if (!baseRunsFirstTask_) {
                // The same n sets the next wakeup, the ticks given to the sub-rates and the
                // advance of model time. All three must use one value, or the sub-rates drift from
                // the clock.
                timer_->setNextWakeup(n);
            }
            const std::uint64_t start = monotonicNowNs();
            const bool realTime = isRealTimePolicy(schedulingPolicy_);
            if (k != 0) {
                // The call stands first in the condition so that overruns are counted under every
                // policy; only a real-time policy turns an overload into an error and a stop.
                if (addOverruns(base, static_cast<std::uint32_t>(k)) && realTime) {
                    setErrorMessage(overloadMessage(base));
                    requestStop();
                }
            }
            const double now = modelTime();
            for (auto& task : modelInfo_->tasks) {
                storeTaskTime(task, now);
            }
            // A stop may have arrived during the wait or from the overload above; leaving here
            // keeps the sub-rates and the first task from running once more.
            if (isStopRequested()) {
                break;
            }
            if (timerMode_ != TimerMode::Orchestrated) {
                for (auto& entry : subRates_) {
                    if (entry.second->task().kind == TaskKind::Periodic) {
                        entry.second->tick(static_cast<std::uint32_t>(n));
                    }
                }
            }
            if (baseRunsFirstTask_) {
                services_.PreStep(&base);
                base.step();
                services_.PostStep(&base);
                recordExecutionTime(base, monotonicNowNs() - start, now);
                countExecution(base);
            }
            const double next = static_cast<double>(n) * basePeriod + now;
            // With a period of 0.001 and a duration of 1, the tolerance is 0.000001: a next time
            // of 1.000 still runs despite rounding, 1.001 ends the loop. A negative duration sets
            // no limit.
            if (runDuration_ >= 0 && next > runDuration_ + tolerance) {
                break;
            }
            modelTime_.store(next, std::memory_order_relaxed);
            // Must follow the ticks above, since they change how far away each sub-rate is.
            n = baseRunsFirstTask_ ? 1 : nextStepCount();
        }
        if (hasError()) {
            reportPendingError();
        }
        runResult_->set_value(0);
    } catch (...) {
        runResult_->set_exception(std::current_exception());
    }
    requestStop();
}

}  // namespace vy::scheduler
