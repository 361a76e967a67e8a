/*
 * Runs the step function of one task on its own thread, woken by a trigger or by a poll function.
 * The factory functions launch the thread last, so it sees a complete object. In the event loop,
 * tick notifies the trigger when the counter is 0, and the thread then steps the task and records
 * its time and count. Both loops first set their scheduling and pass the start gate. An exception
 * ends the loop and goes to the handler, or is held until one is set.
 */
#include "SubRate.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "DescriptorWait.h"
#include "RunnerLog.h"
#include "Scheduling.h"
#include "StartGate.h"
#include "TaskAccounting.h"
#include "vy/scheduler/ClockUtils.h"
#include "vy/scheduler/Model.h"
#include "vy/scheduler/ProcessUtils.h"
#include "vy/scheduler/silsim/SyncChannel.h"

namespace vy::scheduler {

// Rounds a / b to the nearest integer and accepts a relative error up to 0.00001, since periods
// such as 0.3 / 0.1 do not divide exactly in binary. 0.25 / 0.1 gives 2.5 against 3 and throws; a
// nonzero quotient that rounds to 0 makes q / r infinite and throws too.
std::int32_t ratioOf(double a, double b) {
    const double q = a / b;
    const double r = std::round(q);
    // With a = 0 the quotient is NaN and the test passes.
    if (std::fabs(q / r - 1.0) > 0.00001) {
        std::ostringstream out;
        out << a << " / " << b << " is not an integer";
        throw std::runtime_error(out.str());
    }
    return static_cast<std::int32_t>(r);
}

SubRate::SubRate(TaskInfo& task, StepFunction step, std::function<bool()> poll, const std::string& policy,
                 std::uint32_t ratio, std::uint32_t counter, const TaskStart& start)
    : task_(&task),
      step_(std::move(step)),
      poll_(std::move(poll)),
      ratio_(ratio),
      counter_(counter),
      schedulingPolicy_(policy),
      start_(start) {}

std::unique_ptr<SubRate> SubRate::periodic(TaskInfo& task, StepFunction step, const std::string& policy,
                                           double basePeriod, const TaskStart& start) {
    const auto ratio = static_cast<std::uint32_t>(ratioOf(task.period, basePeriod));
    // The offset becomes a negative start value, stored wrapped in the unsigned counter. With
    // period 0.5, offset 0.2 and base period 0.1, the ratio is 5 and the counter starts at -2: two
    // single ticks bring it to 0 and the third triggers.
    const auto counter = static_cast<std::uint32_t>(-ratioOf(task.offset, basePeriod));
    std::unique_ptr<SubRate> subRate(new SubRate(task, std::move(step), {}, policy, ratio, counter, start));
    subRate->launch(false);
    return subRate;
}

std::unique_ptr<SubRate> SubRate::eventTriggered(TaskInfo& task, StepFunction step, const std::string& policy,
                                                 const TaskStart& start) {
    // With ratio 1 and counter 0, every tick(1) triggers: 0 + 1 equals the ratio, so the counter
    // returns to 0.
    std::unique_ptr<SubRate> subRate(new SubRate(task, std::move(step), {}, policy, 1, 0, start));
    subRate->launch(false);
    return subRate;
}

std::unique_ptr<SubRate> SubRate::polling(TaskInfo& task, std::function<bool()> poll, StepFunction step,
                                          const std::string& policy, const TaskStart& start) {
    std::unique_ptr<SubRate> subRate(new SubRate(task, std::move(step), std::move(poll), policy, 1, 0, start));
    subRate->launch(true);
    return subRate;
}

std::unique_ptr<SubRate> SubRate::orchestrated(TaskInfo& task, silsim::SyncChannel& go,
                                               const std::atomic<bool>& stopRequested, StepFunction step,
                                               const std::string& policy, const TaskStart& start) {
    std::unique_ptr<SubRate> subRate(new SubRate(task, std::move(step), {}, policy, 1, 0, start));
    SubRate* self = subRate.get();
    // The function needs the object's address, so it is set after construction, and before launch
    // because the new thread calls it. It refers to go and stopRequested, which must outlive the
    // thread.
    self->poll_ = [self, &go, &stopRequested] { return self->awaitGo(go, stopRequested); };
    subRate->launch(true);
    return subRate;
}

bool SubRate::awaitGo(silsim::SyncChannel& go, const std::atomic<bool>& stopRequested) {
    if (stopRequested.load()) {
        // Block, never spin, until stop wakes the trigger.
        while (running_.load()) {
            (void)trigger_.waitEvent(-1);
        }
        return false;
    }
    pollfd fds[2] = {{go.fd(), POLLIN, 0}, {trigger_.fd(), POLLIN, 0}};
    // The trigger is watched too because stop notifies only that descriptor; with go alone, the
    // join in stop would wait for another go.
    pollDescriptors(fds, 2, -1, "eventfd poll failed: ");
    if (!running_.load() || !readableLikeSelect(fds[0])) {
        return false;
    }
    (void)go.wait();
    // The go is consumed by now, but a stop requested during the wait still prevents the step.
    return !stopRequested.load();
}

void SubRate::launch(bool pollingLoop) {
    if (pollingLoop) {
        thread_ = std::make_unique<Thread>([this] { runPollingLoop(); }, kStackSize);
    } else {
        thread_ = std::make_unique<Thread>([this] { runEventLoop(); }, kStackSize);
    }
}

SubRate::~SubRate() {
    // A loop that ended by an exception leaves running_ set, so its thread is still joined here.
    if (running_.load()) {
        stop();
    }
}

// Advances the counter by n and returns its value from before. The load and the store are
// separate, so two threads must not tick at once.
std::uint32_t SubRate::tick(std::uint32_t n) {
    const std::uint32_t c = counter_.load(std::memory_order_relaxed);
    if (c == 0) {
        trigger_.notify();
    }
    // The wrap tests for equality, so n must not exceed ticksUntilDue(): with ratio 5 and counter
    // 3, advancing by 2 returns to 0, while advancing by 3 would leave 6 and miss the trigger.
    counter_.store(c + n == ratio_ ? 0 : c + n, std::memory_order_relaxed);
    return c;
}

std::int64_t SubRate::ticksUntilDue() const {
    const auto c = static_cast<std::int32_t>(counter_.load(std::memory_order_relaxed));
    // A counter below 0 still counts down the offset: the first trigger is
    // due when it reaches 0, not a whole ratio later, so the base rate does
    // not step over it when it advances several ticks at once.
    if (c < 0) {
        return -static_cast<std::int64_t>(c);
    }
    // A counter of 2 with ratio 5 gives 3. At 0 the result is the whole ratio, because the coming
    // tick itself triggers and the one after that is due 5 later.
    return static_cast<std::int32_t>(ratio_ - static_cast<std::uint32_t>(c));
}

void SubRate::stop() {
    // Cleared before the notification, so the woken thread finds it false and leaves its loop. A
    // thread still held at the start gate does not look at it: the gate must be opened or
    // cancelled, or the join does not return.
    running_.exchange(false);
    trigger_.notify();
    if (thread_) {
        try {
            thread_->join();
        } catch (...) {
            // A thread that cannot be joined (already joined, or this thread) is dropped all the same.
        }
        thread_.reset();
    }
}

void SubRate::setExceptionHandler(ExceptionHandler handler) {
    std::exception_ptr pending;
    {
        std::lock_guard<PiMutex> lock(exceptionMutex_);
        exceptionHandler_ = std::move(handler);
        // An exception raised before a handler existed is taken out under the lock, so it is
        // delivered once.
        pending = std::exchange(pendingException_, nullptr);
    }
    if (pending && exceptionHandler_) {
        exceptionHandler_(pending);
    }
}

void SubRate::emitException(std::exception_ptr error) {
    ExceptionHandler handler;
    {
        std::lock_guard<PiMutex> lock(exceptionMutex_);
        if (!exceptionHandler_) {
            pendingException_ = error;
            return;
        }
        // Copied so that the handler runs without the mutex; it may then call setExceptionHandler
        // without deadlocking.
        handler = exceptionHandler_;
    }
    handler(error);
}

void SubRate::applyScheduling(const char* failureText) {
    // The signal mask belongs to the thread, so a SIGTERM sent to the process is left to a thread
    // that does not block it.
    blockAllSignals();
    try {
        // A failed root-id check on the starting thread is raised again here, so it is reported
        // with the same outer text as a failure of this thread's own scheduling.
        if (start_.rootIdsError) {
            std::rethrow_exception(start_.rootIdsError);
        }
        setSchedulingChecked(schedulingPolicy_, task_->priority, !start_.rootIdsChecked);
    } catch (...) {
        std::throw_with_nested(std::runtime_error(failureText));
    }
}

bool SubRate::beginThread(const char* failureText) {
    struct Arrival {
        StartGate* gate;
        ~Arrival() {
            if (gate) {
                gate->arrive();
            }
        }
    };
    {
        // The destructor reports the arrival even when applyScheduling throws; otherwise
        // awaitArrivals would wait forever for this thread. The scope closes before pass(),
        // because a thread held at the gate must already have been counted.
        Arrival arrival{start_.gate};
        applyScheduling(failureText);
    }
    return !start_.gate || start_.gate->pass();
}

void SubRate::runEventLoop() {
    try {
        if (!beginThread("SubRate failed to set task priority")) {
            return;
        }
        while (running_.load()) {
            const std::int32_t k = trigger_.waitEvent(-1);
            // Taken after the wake-up, so the recorded time leaves out the wait but includes the
            // overrun handling.
            const std::uint64_t start = monotonicNowNs();
            const bool realTime = isRealTimePolicy(schedulingPolicy_);
            // The notification of a stop is no overrun.
            if (!running_.load()) {
                return;
            }
            if (k != 0) {
                // A nonzero k is added to the task's overruns. The thread gives up only if
                // addOverruns returns true under a real-time policy; otherwise the step runs once,
                // however large k is.
                if (addOverruns(*task_, static_cast<std::uint32_t>(k)) && realTime) {
                    throw std::runtime_error(overloadMessage(*task_));
                }
            }
            step_(*task_);
            if (Model* model = Model::instance()) {
                recordExecutionTime(*task_, monotonicNowNs() - start, model->modelTime());
            }
            countExecution(*task_);
        }
    } catch (...) {
        emitException(std::current_exception());
    }
}

void SubRate::runPollingLoop() {
    try {
        if (!beginThread("SubRate (Polling) failed to set task priority.")) {
            return;
        }
        while (running_.load()) {
            // A false result leads back to the test of running_, so the poll function has to
            // return for a stop to take effect.
            if (!poll_()) {
                continue;
            }
            const std::uint64_t start = monotonicNowNs();
            step_(*task_);
            if (Model* model = Model::instance()) {
                recordExecutionTime(*task_, monotonicNowNs() - start, model->modelTime());
            }
            countExecution(*task_);
        }
    } catch (const std::exception& e) {
        // The handler gets the exception before the record is written, and it runs on this thread.
        emitException(std::current_exception());
        logRecord(SeverityLevel::fatal, std::string("Sub-rate exception: ") + e.what());
    } catch (...) {
        emitException(std::current_exception());
        logRecord(SeverityLevel::fatal, "Sub-rate unknown excpetion");
    }
}

}  // namespace vy::scheduler
