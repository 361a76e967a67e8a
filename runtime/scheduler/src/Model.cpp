/*
 * Runs a model's tasks on threads from configuration to shutdown. The constructor orders the
 * tasks, configure reads the options, initialize prepares the model, and start creates the
 * threads, holding them at a gate until everything is ready. In wallclock mode a timer and a
 * base-rate thread set the pace; in orchestrated mode each periodic or asynchronous task has its
 * own go channel. Errors and stop requests from any thread are kept in shared flags that the
 * waiting thread polls, and stop takes the parts down in a fixed order.
 */
#include "vy/scheduler/Model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/program_options/variables_map.hpp>

#include <sys/mman.h>

#include "PiMutex.h"
#include "RootIdsScope.h"
#include "RunnerLog.h"
#include "Scheduling.h"
#include "StartGate.h"
#include "SubRate.h"
#include "TaskAccounting.h"
#include "vy/scheduler/ITimer.h"
#include "vy/scheduler/InterruptTimer.h"
#include "vy/scheduler/IsolatedThread.h"
#include "vy/scheduler/ProcessUtils.h"
#include "vy/scheduler/PulseTimer.h"
#include "vy/scheduler/silsim/SyncChannel.h"

namespace po = boost::program_options;

namespace vy::scheduler {
namespace {

// Owns the model; g_current below is just a view of it for lock-free readers.
std::unique_ptr<Model> g_model;
// Read by task threads while the main thread replaces the model.
std::atomic<Model*> g_current{nullptr};

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Periodic tasks by ascending period, then asynchronous ones by ascending id,
// then tasks of any other kind.
bool taskLess(const TaskInfo& a, const TaskInfo& b) {
    auto rank = [](const TaskInfo& t) {
        switch (t.kind) {
        case TaskKind::Periodic: return 0;
        case TaskKind::Asynchronous: return 1;
        default: return 2;
        }
    };
    // The rank decides first, so periods and ids are compared only within one kind.
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) {
        return ra < rb;
    }
    if (ra == 0) {
        return a.period < b.period;
    }
    if (ra == 1) {
        return a.id < b.id;
    }
    // Equal elements must compare false both ways, as std::sort requires a strict weak order.
    return false;
}

// When the option is absent, out is not touched, so a member keeps the value it had. as<T> throws
// if the option was stored with another type.
template <typename T>
bool optionValue(const po::variables_map& options, const char* name, T& out) {
    const auto it = options.find(name);
    if (it == options.end() || it->second.empty()) {
        return false;
    }
    out = it->second.as<T>();
    return true;
}

// Last path component of the parent of the executable's folder.
std::string applicationName(const std::string& appDir) {
    // "/opt/app/bin" is cut to "/opt/app", which yields "app". A path without a slash is returned
    // whole.
    std::string parent = appDir;
    const auto cut = parent.rfind('/');
    if (cut != std::string::npos) {
        parent = parent.substr(0, cut);
    }
    const auto last = parent.rfind('/');
    return last == std::string::npos ? parent : parent.substr(last + 1);
}

// Used during shutdown, where an exception from one channel would keep the others from being
// signalled and the threads from being stopped.
void signalGuarded(silsim::SyncChannel& channel) {
    try {
        channel.signal();
    } catch (const std::exception& e) {
        logRecord(SeverityLevel::error, std::string("Go channel signal failed: ") + e.what());
    } catch (...) {
        logRecord(SeverityLevel::error, "Go channel signal failed");
    }
}

}  // namespace

// Rewrites the caller's ModelInfo in place, ids and priorities included, so it must run only once
// for each ModelInfo: a second pass would map the priorities again.
Model::Model(ModelInfo& info)
    : modelInfo_(&info),
      errorMutex_(std::make_unique<PiMutex>()),
      taskGate_(std::make_unique<StartGate>()),
      taskStart_(std::make_unique<TaskStart>()) {
    auto& tasks = info.tasks;
    // Sorting comes before numbering, because ids follow the sorted position. It also puts the
    // shortest period at the front, where start() looks for the task that the base rate can run.
    std::sort(tasks.begin(), tasks.end(), taskLess);
    std::uint32_t i = 0;
    for (auto& task : tasks) {
        // Asynchronous tasks keep the id they came with but still use up a position. Two periodic
        // tasks and an asynchronous one with id 7 end up as 0, 1 and 7.
        if (task.kind != TaskKind::Asynchronous) {
            task.id = i;
        }
        if (task.kind == TaskKind::Periodic && task.priority > 0) {
            // Positive priorities are spread out and kept at 38 or more: 20 becomes 50, while 10
            // becomes 30 and is then raised to 38. Zero and negative values pass unchanged.
            task.priority = 2 * task.priority + 10;
            if (task.priority <= 36) {
                task.priority = 38;
            }
        }
        ++i;
    }
}

Model::~Model() {
    // Reached without a stop when start failed half-way: no thread may
    // outlive what it uses.
    stopped_.store(true);
    requestStop();
    // A task thread may be blocked in wait() on its channel; the signal makes that wait return
    // after the stop has been requested.
    for (auto& channel : goChannels_) {
        signalGuarded(*channel);
    }
    try {
        stopTimerAndBaseRate();
    } catch (...) {
        // Shutting down: a timer that fails to stop must not keep the task threads alive.
    }
    stopTaskThreads();
    if (memoryLocked_) {
        munlockall();
    }
}

// Null until setInstance has stored a model.
Model* Model::instance() { return g_current.load(); }

void Model::setInstance(std::unique_ptr<Model> model) {
    // Published before the old model is destroyed by the assignment below, so that new readers do
    // not pick up a model whose destructor is running.
    g_current.store(model.get());
    g_model = std::move(model);
}

// An override of zero or less means that none is set.
double Model::effectiveBasePeriod() const {
    return overrideBaseRatePeriod_ > 0 ? overrideBaseRatePeriod_ : modelInfo_->baseRatePeriod;
}

// Returns a copy made under the lock, since another thread may replace the text at any time.
std::string Model::errorMessage() const {
    std::lock_guard<PiMutex> lock(*errorMutex_);
    return errorMessage_;
}

void Model::setErrorMessage(const std::string& text) {
    std::lock_guard<PiMutex> lock(*errorMutex_);
    errorMessage_ = text;
    // Set while the lock is held, so flag and text agree. The release store pairs with the acquire
    // load in hasError; an empty text clears the flag. A later message replaces an earlier one.
    errorPending_.store(!text.empty(), std::memory_order_release);
}

void Model::configure(const po::variables_map& options) {
    std::string level;
    // The other settings in this branch are read into locals for logging only; the members receive
    // their values further down.
    if (optionValue(options, "loglevel", level)) {
        logLevel_ = level;
        Logger::setFilterLevel(level);
        if (level != "info") {
            logRecord(SeverityLevel::info, "loglevel = " + level);
        }
        double threshold = 0;
        if (optionValue(options, "pollingThreshold", threshold) && threshold != 0.0001) {
            logRecord(SeverityLevel::info, "pollingThreshold = " + streamText(threshold));
        }
        std::int32_t maxRuns = 0;
        if (optionValue(options, "fileLogMaxRuns", maxRuns) && maxRuns != 1) {
            logRecord(SeverityLevel::info, "fileLogMaxRuns = " + streamText(maxRuns));
        }
        double overridePeriod = 0;
        if (optionValue(options, "overrideBaseRatePeriod", overridePeriod) && overridePeriod != 0) {
            logRecord(SeverityLevel::info, "overrideBaseRatePeriod = " + streamText(overridePeriod));
        }
    } else {
        logLevel_ = "info";
    }

    logRecord(SeverityLevel::info, "Loading model " + modelInfo_->name);
    setThreadName("main");

    // A promise hands out its future once, so both are made anew together. stopTimerAndBaseRate
    // later reads the outcome of the base rate from this future.
    runResult_ = std::make_unique<std::promise<int>>();
    runFuture_ = runResult_->get_future();

    appName_ = applicationName(appDirectory());
    modelName_ = modelInfo_->name;

    startRequested_.store(false);
    stopRequested_.store(false);
    modelTime_.store(0.0);

    optionValue(options, "runDuration", runDuration_);
    const double lifespan = modelInfo_->lifespanDays;
    // False for an infinite or NaN lifespan, which means no limit. A finite one is in days: 0.5
    // allows a run of 43200 s.
    if (std::fabs(lifespan) <= std::numeric_limits<double>::max()) {
        if (runDuration_ > lifespan * 86400) {
            logRecord(SeverityLevel::error,
                      "Ran duration (" + streamText(runDuration_) +
                          " seconds) cannot be greater than the application lifespan of the model (" +
                          streamText(lifespan * 86400) + " seconds).");
            // Thrown before the services start, so nothing has to be undone.
            throw ProcessExit{1};
        }
        if (runDuration_ < 0) {
            logRecord(SeverityLevel::error,
                      "Ran duration (" + streamText(runDuration_) + " seconds) must be a positive number.");
        }
    }

    optionValue(options, "schedulingPolicy", schedulingPolicy_);
    optionValue(options, "fileLogMaxRuns", fileLogMaxRuns_);
    optionValue(options, "overrideBaseRatePeriod", overrideBaseRatePeriod_);
    optionValue(options, "fileLogUseRAM", fileLogUseRAM_);
    optionValue(options, "pollingThreshold", pollingThreshold_);
    if (optionValue(options, "relativeTimer", relativeTimer_)) {
        // Called only when the option is present, so otherwise the setting in force stays.
        setRelativeTimer(relativeTimer_);
    }
    std::string mode;
    const bool haveMode = optionValue(options, "timerMode", mode);
    if (haveMode && mode == "freerun") {
        // Free run is a variation of wallclock mode: this flag is set in addition to the timer
        // mode chosen below.
        freeRun_ = true;
    }
    if (optionValue(options, "startupParameterSet", startupParameterSet_) && startupParameterSet_ != "paramInfo") {
        logRecord(SeverityLevel::info, "startupParameterSet = " + startupParameterSet_ + "\n");
    }
    optionValue(options, "autoSaveParameterSetOnStop", autoSaveParameterSetOnStop_);
    // Without the option, timerMode_ keeps its value; an unknown name falls back to wallclock with
    // a warning.
    if (haveMode) {
        if (mode == "orchestrated") {
            timerMode_ = TimerMode::Orchestrated;
            logRecord(SeverityLevel::info, "timerMode = orchestrated");
        } else if (mode == "wallclock" || mode == "freerun") {
            timerMode_ = TimerMode::Wallclock;
        } else {
            timerMode_ = TimerMode::Wallclock;
            logRecord(SeverityLevel::warning, "Unknown timerMode: " + mode);
            logRecord(SeverityLevel::warning, "Using default timing mode: (WALLCLOCK)");
        }
    }

    // Must precede initialize() so that the services start with the right heartbeat. It uses the
    // model's own base period, not the override.
    services_.heartbeatPeriodUs = ServiceManager::heartbeatPeriodForBasePeriod(modelInfo_->baseRatePeriod);
    services_.initialize();

    if (modelInfo_->baseRatePeriod == 0.0) {
        // Only recorded here; the next hasError(), for instance in initialize(), turns it into a
        // failure.
        setErrorMessage("The baserate sample time is 0.0s");
    }
}

// Collects a new error text from the model, then tells whether a real error is pending. The call
// can change state: it empties the model's slot and may clear the stored message.
bool Model::hasError() {
    if (modelInfo_->errorStatus) {
        // The model writes these from its own threads: read them atomically.
        if (const char** slot = modelInfo_->errorStatus()) {
            // Taking the text and clearing the slot is one atomic step, so a text that the model
            // writes in between is not lost and none is taken twice.
            if (const char* text = __atomic_exchange_n(slot, nullptr, __ATOMIC_ACQ_REL)) {
                setErrorMessage(text);
            }
        }
    }
    // Every base tick comes here: no lock unless an error is pending.
    if (!errorPending_.load(std::memory_order_acquire)) {
        return false;
    }
    std::lock_guard<PiMutex> lock(*errorMutex_);
    // This text marks a normal end, so it is discarded and not counted as an error.
    if (errorMessage_ == "Simulation finished") {
        errorMessage_.clear();
        // Relaxed order is enough because the mutex is held and orders the change against
        // setErrorMessage.
        errorPending_.store(false, std::memory_order_relaxed);
    }
    return !errorMessage_.empty();
}

void Model::reportError() {
    // Set first, so that reportPendingError does not log the same failure again.
    errorReported_.store(true);
    markFailed();
    logRecord(SeverityLevel::fatal, errorMessage());
}

void Model::reportPendingError() {
    // hasError() runs first even if an error was reported before, so the model's slot is still
    // emptied.
    if (hasError() && !errorReported_.load()) {
        reportError();
    }
}

bool Model::isStopRequested() {
    if (modelInfo_->stopRequestFlag) {
        if (unsigned char* flag = modelInfo_->stopRequestFlag()) {
            if (__atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0) {
                // Latches the request: if the model later clears its own flag, the stop still
                // stands.
                stopRequested_.exchange(true);
            }
        }
    }
    return stopRequested_.load();
}

// Returns true once a start has been requested, even if a stop arrives in the same pass; false
// means that the run was stopped before it began.
bool Model::waitForStart() {
    if (startRequested_.load()) {
        return true;
    }
    if (isStopRequested()) {
        return false;
    }
    logRecord(SeverityLevel::info, "Ready to start");
    do {
        {
            // The inner scope releases the mutex before the start conditions are evaluated, so
            // they run without it.
            std::unique_lock<std::mutex> lock(startMutex_);
            // A fixed deadline keeps spurious wake-ups from lengthening the pass.
            const auto deadline = std::chrono::steady_clock::now() + kPollInterval;
            // Nothing notifies: each pass lasts the whole 100 ms.
            while (startCondition_.wait_until(lock, deadline) != std::cv_status::timeout) {
            }
        }
        if (registrar_.allStartConditionsMet()) {
            startRequested_.exchange(true);
        }
    } while (!startRequested_.load() && !isStopRequested());
    return startRequested_.load();
}

void Model::waitUntilStopped(const std::atomic<unsigned char>* flag) {
    while (!isStopRequested()) {
        if (flag && flag->load() == 1) {
            // Does the complete shutdown on this thread, including the stop request that ends the
            // loop.
            stop();
        }
        if (registrar_.anyStopConditionMet()) {
            requestStop();
        }
        // A base-rate thread that could not isolate itself never ran the loop
        // that would end the run.
        if (baseRateThread_ && tryJoinBaseRate()) {
            requestStop();
        }
        // A stop request is therefore noticed up to about 100 ms late.
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Model::initialize() {
    logRecord(SeverityLevel::info, "Initializing model " + modelInfo_->name);
    try {
        modelInfo_->initialize();
    } catch (const std::bad_function_call&) {
        // An empty callback is passed on unchanged. This handler must come first because
        // bad_function_call also derives from std::exception.
        throw;
    } catch (const std::exception& e) {
        setErrorMessage(e.what());
    }
    // Covers both an exception recorded above and an error text that the model left without
    // throwing.
    if (hasError()) {
        throw std::runtime_error(errorMessage());
    }
}

void Model::start() {
    auto& tasks = modelInfo_->tasks;
    if (tasks.empty()) {
        throw std::runtime_error("Model " + modelInfo_->name + " has no task");
    }
    // Needed when configure did not run, since the base rate reports its outcome through this
    // pair.
    if (!runResult_) {
        runResult_ = std::make_unique<std::promise<int>>();
        runFuture_ = runResult_->get_future();
    }
    const double effective = effectiveBasePeriod();
    // True if the first task's period matches the base period within 0.1 %, in which case it gets
    // no thread of its own. With a base of 0.01 s and a first task at 0.01 s the difference is 0;
    // an override of 0.02 s makes it 0.01, above the limit of 0.00001.
    baseRunsFirstTask_ = 0.001 * modelInfo_->baseRatePeriod > std::fabs(effective - tasks.front().period);
    // Checked before any thread exists, so a bad priority fails with nothing to take down.
    checkPriorities();
    probeSchedulingOnce();

    if (timerMode_ == TimerMode::Orchestrated) {
        createOrchestratedThreads();
    } else {
        // The timer must exist before the thread that it paces.
        createTimer();
        // Created with MemoryLock::None because lockMemory() below locks the whole process.
        baseRateThread_ = std::make_unique<IsolatedThread>(
            [this] { baseRateLoop(); }, isRealTimePolicy(schedulingPolicy_), SubRate::kStackSize, MemoryLock::None);
        createTaskThreads();
    }
    // Nothing steps before every task thread runs as configured and the
    // task map, which a step may read through its triggers, is complete.
    taskGate_->awaitArrivals(subRates_.size());

    services_.PostInitialize();
    // Comes after thread creation so that the existing stacks are locked too. A failure is stored
    // as an error, which the check below picks up.
    lockMemory();

    if (hasError()) {
        // The failure is not thrown: the stop request and the cancelled gate end the threads, and
        // start() returns normally.
        requestStop();
        taskGate_->cancel();
    } else {
        if (timer_) {
            timer_->start();
            // Set only after a successful start; stopTimerAndBaseRate relies on it to tell whether
            // a waiter may still be held.
            timerStarted_ = true;
        }
        taskGate_->open();
    }
    // Done on the error path as well, since the base-rate thread must be released to see the stop
    // request.
    if (baseRateThread_) {
        releaseBaseRate();
    }
}

void Model::checkPriorities() const {
    int lowest = 0;
    int highest = 0;
    // A policy without a priority range has nothing to check.
    if (!priorityRange(schedulingPolicy_, lowest, highest)) {
        return;
    }
    for (const auto& task : modelInfo_->tasks) {
        // In orchestrated mode a task of another kind gets no thread, so its priority does not
        // matter. The values compared are those already mapped by the constructor.
        const bool hasThread = timerMode_ != TimerMode::Orchestrated || task.kind == TaskKind::Periodic ||
                               task.kind == TaskKind::Asynchronous;
        if (hasThread && (task.priority < lowest || task.priority > highest)) {
            throw std::runtime_error("Task " + std::to_string(task.id) + " has priority " +
                                     std::to_string(task.priority) + ", outside the range " + std::to_string(lowest) +
                                     " to " + std::to_string(highest) + " of " + schedulingPolicy_);
        }
    }
}

void Model::probeSchedulingOnce() {
    // Every thread would otherwise switch process-wide ids for the check.
    if (isRealTimePolicy(schedulingPolicy_)) {
        // The outcome is kept, not thrown, and is shared with all task threads through taskStart_.
        taskStart_->rootIdsError = probeRealTimeIds();
        taskStart_->rootIdsChecked = true;
    }
    // Needed for every policy, and before the first SubRate is created, because each receives
    // taskStart_.
    taskStart_->gate = taskGate_.get();
}

void Model::lockMemory() {
    if (!isRealTimePolicy(schedulingPolicy_) || memoryLocked_) {
        return;
    }
    try {
        RootIdsScope root;
        // Covers the pages mapped now and those mapped later, so page faults do not delay a step.
        const int rc = mlockall(MCL_CURRENT | MCL_FUTURE);
        if (rc != 0) {
            throw std::runtime_error("mlockall failed, returning " + std::to_string(rc));
        }
        // Set only on success, so that munlockall runs only after a lock that was obtained.
        memoryLocked_ = true;
    } catch (const std::exception& e) {
        setErrorMessage(e.what());
    }
}

// Takes ownership. The map has one entry per id, which triggerAsyncTask uses to find its target.
void Model::insertSubRate(std::unique_ptr<SubRate> subRate) {
    const std::uint32_t id = subRate->task().id;
    if (subRates_.count(id) != 0) {
        // The rejected thread may be held at the gate, so the gate is cancelled before stop() is
        // called on it.
        taskGate_->cancel();
        subRate->stop();
        throw std::runtime_error("non-unique task index");
    }
    // The raw pointer is needed because ownership moves into the map on the next line.
    SubRate* raw = subRate.get();
    subRates_.emplace(id, std::move(subRate));
    // Installed once the thread already exists; the closed gate keeps it from stepping, and so
    // from raising a step error, before this.
    raw->setExceptionHandler([this](std::exception_ptr error) { onSubRateException(error); });
}

void Model::createTaskThreads() {
    auto& tasks = modelInfo_->tasks;
    const double effective = effectiveBasePeriod();
    // Index 0 is left out when the base-rate thread runs that task itself.
    for (std::size_t i = baseRunsFirstTask_ ? 1 : 0; i < tasks.size(); ++i) {
        TaskInfo& task = tasks[i];
        if (task.kind != TaskKind::Asynchronous) {
            // Tested before the thread is created, which spares starting one just to stop it
            // again.
            if (subRates_.count(task.id) != 0) {
                throw std::runtime_error("non-unique task index");
            }
            insertSubRate(SubRate::periodic(
                task, [this](TaskInfo& t) { stepRateTask(t); }, schedulingPolicy_, effective, *taskStart_));
        } else if (task.trigger == TriggerMode::Polling) {
            insertSubRate(SubRate::polling(
                task, task.poll, [this](TaskInfo& t) { stepAsyncTask(t); }, schedulingPolicy_, *taskStart_));
        } else {
            insertSubRate(SubRate::eventTriggered(
                task, [this](TaskInfo& t) { stepAsyncTask(t); }, schedulingPolicy_, *taskStart_));
        }
    }
}

void Model::createOrchestratedThreads() {
    auto& tasks = modelInfo_->tasks;
    logRecord(SeverityLevel::info, "Starting model " + modelInfo_->name + " in orchestrated mode");
    for (auto& task : tasks) {
        // Other kinds have no channel and are not run in this mode.
        if (task.kind != TaskKind::Periodic && task.kind != TaskKind::Asynchronous) {
            continue;
        }
        // Task 2 reads SILSIM_GO_FD_2. A missing or unusable value throws and ends the start.
        auto channel = silsim::openGoChannel(task.id);
        logRecord(SeverityLevel::info,
                  "Task " + std::to_string(task.id) + " go channel fd=" + std::to_string(channel->fd()));
        // Taken before the move. The address stays good when goChannels_ grows, as only the owning
        // pointers are moved.
        silsim::SyncChannel* go = channel.get();
        goChannels_.push_back(std::move(channel));
        SubRate::StepFunction step;
        if (task.kind == TaskKind::Asynchronous) {
            step = [this](TaskInfo& t) { stepAsyncTask(t); };
        } else {
            step = [this](TaskInfo& t) { stepRateTask(t); };
        }
        insertSubRate(SubRate::orchestrated(task, *go, stopRequested_, step, schedulingPolicy_, *taskStart_));
    }
}

void Model::stepAsyncTask(TaskInfo& task) {
    // An asynchronous task has no period of its own, so it takes the current model time before
    // stepping.
    storeTaskTime(task, modelTime());
    services_.PreStep(&task);
    task.step();
    services_.PostStep(&task);
}

void Model::stepRateTask(TaskInfo& task) {
    services_.PreStep(&task);
    task.step();
    services_.PostStep(&task);
    // The time advances after the step, so the step sees its own start time: with a period of 0.1
    // the first step sees the initial time and the second sees 0.1 more. A step that throws leaves
    // the time unchanged.
    storeTaskTime(task, loadTaskTime(task) + task.period);
}

void Model::onSubRateException(std::exception_ptr error) {
    std::string text;
    try {
        // Rethrowing is the only way to get at the type and text behind an exception_ptr.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = std::string("Sub-rate exception: ") + e.what();
        // The reason is in the nested exceptions: log them, not just the top.
        try {
            // Does nothing when e carries no nested exception.
            std::rethrow_if_nested(e);
        } catch (const std::exception& nested) {
            logExceptionChain(nested, 1);
        } catch (...) {
            logRecord(SeverityLevel::error, " exception: unknown");
        }
    } catch (...) {
        text = "Sub-rate unknown exception";
    }
    // The message is stored before the stop is requested, so a thread that reacts to the stop
    // finds the reason.
    setErrorMessage(text);
    requestStop();
}

std::uint32_t Model::triggerAsyncTask(std::uint32_t taskId) {
    // The map is read without a lock. This relies on the start gate, which opens after the last
    // insertion, and on stopTaskThreads, which ends all threads before clearing.
    const auto it = subRates_.find(taskId);
    if (it == subRates_.end()) {
        throw std::runtime_error("Trigger async bad task index: " + std::to_string(taskId));
    }
    return it->second->tick(1);
}

std::int32_t Model::taskConnectionId(std::uint32_t taskId) {
    // Id 0 stands for the timer, not for a task thread.
    if (taskId != 0) {
        const auto it = subRates_.find(taskId);
        if (it == subRates_.end()) {
            throw std::runtime_error("Get Connection ID: bad task index: " + std::to_string(taskId));
        }
        return it->second->trigger().connectionId();
    }
    // The cast yields null for another kind of timer and also when there is no timer, and both end
    // in the error below.
    if (auto* interrupt = dynamic_cast<InterruptTimer*>(timer_.get())) {
        return interrupt->connectionId();
    }
    throw std::runtime_error("Incorrect timer mode when setting up interrupt handling");
}

void Model::releaseBaseRate() {
    {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // its test and its sleep. The flag stays set, so later waiters pass at once.
        std::lock_guard<std::mutex> lock(releaseMutex_);
        released_ = true;
    }
    releaseCondition_.notify_all();
}

bool Model::waitForTaskThreads() {
    std::unique_lock<std::mutex> lock(releaseMutex_);
    releaseCondition_.wait(lock, [this] { return released_; });
    // False tells the caller to end without running.
    return !stopRequested_.load();
}

bool Model::tryJoinBaseRate() {
    if (!baseRateThread_) {
        return true;
    }
    // A thread may be joined only once, so the flag guards against a second attempt on the same
    // handle.
    if (!baseRateThreadJoined_ && pthread_tryjoin_np(baseRateThread_->nativeHandle(), nullptr) == 0) {
        baseRateThreadJoined_ = true;
    }
    return baseRateThreadJoined_;
}

// Safe to repeat: with the base-rate thread gone, only the timer is reset. Failures of the base
// rate are logged and marked here rather than thrown.
void Model::stopTimerAndBaseRate() {
    if (!baseRateThread_) {
        timer_.reset();
        return;
    }
    // Requested before the release, so that a thread leaving waitForTaskThreads finds the stop
    // already set.
    requestStop();
    releaseBaseRate();
    if (timer_) {
        // A timer that never started may hold its waiter until it does.
        if (!timerStarted_) {
            // Set before the attempt, so that a failed start is not tried again.
            timerStarted_ = true;
            try {
                timer_->start();
            } catch (...) {
                // Started only to release its waiter; the stop below runs either way.
            }
        }
        timer_->stop();
    }
    bool haveResult = false;
    // Watches both the result and the thread, because a thread that fails to isolate itself ends
    // without delivering a result. Waiting for the future alone would then never finish.
    while (!haveResult && !baseRateThreadJoined_) {
        haveResult =
            runFuture_.valid() && runFuture_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready;
        if (!haveResult) {
            tryJoinBaseRate();
        }
    }
    // The thread may have delivered its result between the last look at the future and the join,
    // so look once more.
    if (!haveResult && runFuture_.valid()) {
        haveResult = runFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    if (haveResult) {
        try {
            // Rethrows an exception stored by the base rate and leaves the future invalid, so it
            // is read only once.
            runFuture_.get();
        } catch (const std::exception& e) {
            markFailed();
            logRecord(SeverityLevel::fatal, std::string("Base rate exception: ") + e.what());
        } catch (...) {
            markFailed();
            logRecord(SeverityLevel::fatal, "Base rate exception: unknown");
        }
    }
    // A result can be ready while the thread is still returning, so the join is still needed.
    if (!baseRateThreadJoined_) {
        baseRateThread_->join();
        baseRateThreadJoined_ = true;
    }
    // Read after the join, when the thread can no longer write it, and before the object is
    // destroyed.
    if (const std::exception_ptr startError = baseRateThread_->startError()) {
        markFailed();
        try {
            std::rethrow_exception(startError);
        } catch (const std::exception& e) {
            logRecord(SeverityLevel::fatal, std::string("Base rate exception: ") + e.what());
        } catch (...) {
            logRecord(SeverityLevel::fatal, "Base rate exception: unknown");
        }
    }
    // The thread goes before the timer, which it may use as long as it runs.
    baseRateThread_.reset();
    timer_.reset();
}

void Model::stopTaskThreads() {
    // Threads still held at the start gate end there.
    taskGate_->cancel();
    // Every thread ends before the map changes: a task that is still
    // stepping may trigger another one.
    for (auto& entry : subRates_) {
        // One stop per thread while all map entries remain, so triggerAsyncTask can still find its
        // target.
        entry.second->stop();
    }
    subRates_.clear();
}

void Model::stop() {
    // Only the first caller shuts down; a second returns at once, perhaps before the first has
    // finished.
    if (stopped_.exchange(true)) {
        return;
    }
    requestStop();
    for (auto& channel : goChannels_) {
        signalGuarded(*channel);
    }
    // Ends the source of ticks before the task threads that receive them.
    stopTimerAndBaseRate();
    services_.PreTerminate();
    stopTaskThreads();
    // Only now, because the orchestrated threads hold references to these channels.
    goChannels_.clear();
    if (memoryLocked_) {
        munlockall();
        memoryLocked_ = false;
    }
    // Reported after the task threads have ended, so the figures no longer change, and before the
    // model terminates.
    reportExecutionTimes();
    modelInfo_->terminate();
    services_.stop();
    services_.PostTerminate();
    logRecord(SeverityLevel::info, "Stopping model " + modelInfo_->name + " at " + streamText(modelTime()) + "s");
}

void Model::reportExecutionTimes() const {
    for (const auto& task : modelInfo_->tasks) {
        logRecord(SeverityLevel::info, executionTimeLine(task));
    }
}

}  // namespace vy::scheduler
