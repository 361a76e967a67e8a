#pragma once
// Hosts the registered in-process services of a model: creates one instance
// of each, orders them by their dependencies, fans the model's hooks out to
// them, beats them periodically on a shared thread pool and stops them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>

#include <vy/scheduler/ServiceInServiceManager.h>

namespace vy::scheduler {

struct TaskInfo;

class ServiceManager {
public:
    // Paced on the steady clock so that a step of the wall clock neither
    // stalls nor rushes the heartbeats.
    using HeartbeatTimer = boost::asio::steady_timer;

    // Starts the pool and creates one instance of every registered service,
    // each with a disabled dispatcher.
    ServiceManager();
    // Stops and joins the pool (queued items are dropped) before the services go.
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    // Ten base periods, at most 10 ms (never negative).
    static std::int64_t heartbeatPeriodForBasePeriod(double basePeriodSeconds);

    // The instance registered under name, or null. Safe from any thread.
    ServiceInServiceManager* getService(char const* name) const;

    // Orders the services (std::runtime_error for an unknown dependency, the
    // graph library's not-a-DAG error for a cycle; both before any hook runs),
    // calls PreInitialize on each, enables their work and starts the heartbeat.
    void initialize();

    // Fan-outs in dependency order; an exception from a hook propagates and
    // skips the services after it.
    void PostInitialize();
    void PreStep(const TaskInfo* task);
    void PostStep(const TaskInfo* task);
    void PreTerminate();
    void PostTerminate();

    // Queues the last heartbeat of every service whose work is enabled.
    void lastHeartbeat();

    // Ends the heartbeat, queues the last heartbeats, disables all work and
    // waits (2 s per service at most) for the last heartbeats and any work in
    // progress, then calls Stop on every service. On time-out it logs the
    // pending state and ends the process with exit status 1.
    void stop();

    // Set by the model before initialize.
    std::int64_t heartbeatPeriodUs = 10000;

private:
    void orderServices();
    void armHeartbeat();
    void onHeartbeatTimer(const boost::system::error_code& error);
    bool noPendingWork() const;

    std::unique_ptr<boost::asio::thread_pool> threadPool;
    std::unique_ptr<HeartbeatTimer> heartbeatTimer;
    std::unordered_map<std::string, std::unique_ptr<ServiceInServiceManager>> services;
    std::vector<ServiceInServiceManager*> orderedServices;
    std::atomic<std::int64_t> pendingHeartbeats{0};
    // Guards the timer, which stop and a running handler may touch at once,
    // and keeps regular heartbeats from being queued behind the last ones.
    std::mutex heartbeatMutex;
    bool heartbeatRunning = false;
};

}  // namespace vy::scheduler
