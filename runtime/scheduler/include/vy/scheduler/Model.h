#pragma once
// The process's one model run: its settings from the options, its state, and
// everything that runs it (timer, base-rate thread, task threads, services and
// the start and stop predicates).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vy/scheduler/ModelInfo.h"
#include "vy/scheduler/ServiceManager.h"
#include "vy/scheduler/WaitControlPointRegistrar.h"

namespace boost::program_options {
class variables_map;
}

namespace vy::scheduler {

class ITimer;
class IsolatedThread;
class PiMutex;
class StartGate;
class SubRate;
struct TaskStart;
namespace silsim {
class SyncChannel;
}

enum class TimerMode : std::int32_t { Wallclock = 0, Orchestrated = 1 };

// Thrown where the run must end the process; runModel deletes the model
// first and then exits with status.
struct ProcessExit {
    int status;
};

class Model {
public:
    // Orders the tasks in place (periodic ones by ascending period, then the
    // others, asynchronous ones by ascending id), renumbers every task that is
    // not asynchronous to its position and remaps periodic priorities.
    // Instantiates every registered service.
    explicit Model(ModelInfo& info);
    // Tells every thread that is still running to end and joins it first.
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The current model, or null.
    static Model* instance();
    // Makes model the current one; the previous one is deleted.
    static void setInstance(std::unique_ptr<Model> model);

    // Applies the parsed run options. A runDuration beyond the model's
    // lifespan is logged and throws ProcessExit, which runModel turns into
    // exit status 1.
    void configure(const boost::program_options::variables_map& options);

    // Takes a pending error text from the model; "Simulation finished" is none.
    bool hasError();
    // Logs the pending error at fatal level.
    void reportError();
    bool isStopRequested();
    // Waits in steps of 100 ms until the start predicates agree (true) or a
    // stop is requested (false).
    bool waitForStart();
    void initialize();
    // Refuses, before any thread exists, a task priority outside the range of
    // a real-time policy (the text names the task, its priority and the
    // range). The task threads start, set their scheduling and wait; once all
    // have, the services are post-initialised, the memory of a real-time run
    // is locked, the timer is started and then every thread is released.
    void start();
    // Runs the stop sequence once; later calls return at once.
    void stop();
    // Main thread's wait: polls the flag byte (1 stops the model), the stop
    // predicates and the model's stop request every 100 ms.
    void waitUntilStopped(const std::atomic<unsigned char>* flag);

    void onSubRateException(std::exception_ptr error);
    std::uint32_t triggerAsyncTask(std::uint32_t taskId);
    std::int32_t taskConnectionId(std::uint32_t taskId);

    // Step wrappers of the task threads.
    void stepAsyncTask(TaskInfo& task);
    void stepRateTask(TaskInfo& task);

    ModelInfo& info() { return *modelInfo_; }
    ServiceManager& services() { return services_; }
    WaitControlPointRegistrar& registrar() { return registrar_; }

    // True once the run has failed: an error was reported, the base-rate
    // thread ended by an exception, or a task thread failed.
    bool runFailed() const { return runFailed_.load(); }
    void markFailed() { runFailed_.store(true); }
    // Reports the pending error unless that was done already.
    void reportPendingError();

    std::string errorMessage() const;
    double modelTime() const { return modelTime_.load(std::memory_order_relaxed); }
    bool startRequested() const { return startRequested_.load(); }
    bool stopRequested() const { return stopRequested_.load(); }
    void requestStop() { stopRequested_.exchange(true); }

    double runDuration() const { return runDuration_; }
    double pollingThreshold() const { return pollingThreshold_; }
    bool relativeTimer() const { return relativeTimer_; }
    bool freeRun() const { return freeRun_; }
    std::int32_t fileLogMaxRuns() const { return fileLogMaxRuns_; }
    bool fileLogUseRAM() const { return fileLogUseRAM_; }
    double overrideBaseRatePeriod() const { return overrideBaseRatePeriod_; }
    const std::string& logLevel() const { return logLevel_; }
    const std::string& startupParameterSet() const { return startupParameterSet_; }
    bool autoSaveParameterSetOnStop() const { return autoSaveParameterSetOnStop_; }
    const std::string& schedulingPolicy() const { return schedulingPolicy_; }
    TimerMode timerMode() const { return timerMode_; }
    bool baseRunsFirstTask() const { return baseRunsFirstTask_; }
    const std::string& appName() const { return appName_; }
    const std::string& modelName() const { return modelName_; }
    // overrideBaseRatePeriod when above 0, else the model's base period.
    double effectiveBasePeriod() const;

private:
    void setErrorMessage(const std::string& text);
    void checkPriorities() const;
    void probeSchedulingOnce();
    void lockMemory();
    void createTimer();
    void createTaskThreads();
    void createOrchestratedThreads();
    void insertSubRate(std::unique_ptr<SubRate> subRate);
    void baseRateLoop();
    std::uint64_t nextStepCount() const;
    void stopTimerAndBaseRate();
    void stopTaskThreads();
    void releaseBaseRate();
    bool waitForTaskThreads();
    bool tryJoinBaseRate();
    void reportExecutionTimes() const;

    ModelInfo* modelInfo_;
    std::map<std::uint32_t, std::unique_ptr<SubRate>> subRates_;
    std::unique_ptr<IsolatedThread> baseRateThread_;
    bool baseRateThreadJoined_ = false;
    // The base-rate thread reads subRates_ only once the main thread has
    // created every task thread.
    std::mutex releaseMutex_;
    std::condition_variable releaseCondition_;
    bool released_ = false;
    std::mutex startMutex_;
    std::condition_variable startCondition_;
    std::atomic<bool> startRequested_{false};
    std::atomic<bool> stopRequested_{false};
    std::unique_ptr<std::promise<int>> runResult_;
    std::future<int> runFuture_;
    std::unique_ptr<ITimer> timer_;
    bool timerStarted_ = false;
    std::string appName_;
    std::string modelName_;
    // The error text is shared with real-time threads: each base tick reads
    // the flag only, and the lock inherits priority.
    std::unique_ptr<PiMutex> errorMutex_;
    std::atomic<bool> errorPending_{false};
    std::string errorMessage_;
    std::atomic<bool> errorReported_{false};
    std::atomic<bool> runFailed_{false};
    double runDuration_ = 0.0;
    std::atomic<double> modelTime_{0.0};
    double pollingThreshold_ = 0.0001;
    bool relativeTimer_ = false;
    bool freeRun_ = false;
    std::int32_t fileLogMaxRuns_ = 1;
    bool fileLogUseRAM_ = false;
    double overrideBaseRatePeriod_ = 0.0;
    std::string logLevel_;
    std::string startupParameterSet_;
    bool autoSaveParameterSetOnStop_ = true;
    std::string schedulingPolicy_ = "SCHED_FIFO";
    bool baseRunsFirstTask_ = true;
    TimerMode timerMode_ = TimerMode::Wallclock;
    std::atomic<bool> stopped_{false};
    std::vector<std::unique_ptr<silsim::SyncChannel>> goChannels_;
    // Task threads wait here until the model is complete.
    std::unique_ptr<StartGate> taskGate_;
    std::unique_ptr<TaskStart> taskStart_;
    bool memoryLocked_ = false;
    ServiceManager services_;
    WaitControlPointRegistrar registrar_;
};

}  // namespace vy::scheduler
