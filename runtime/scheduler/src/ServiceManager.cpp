#include <vy/scheduler/ServiceManager.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/topological_sort.hpp>

#include <vy/scheduler/Logger.h>

#include "WorkDispatcherImpl.h"

namespace vy::scheduler {

namespace {

constexpr std::int64_t kMaxHeartbeatPeriodUs = 10000;
constexpr auto kStopTimePerService = std::chrono::seconds(2);

struct VertexName {
    std::string name;
};

// Out-edges in an ordered set: a dependency listed twice is one edge, and the
// search follows edges in increasing target index.
using DependencyGraph = boost::adjacency_list<boost::setS, boost::vecS, boost::directedS, VertexName>;
using Vertex = boost::graph_traits<DependencyGraph>::vertex_descriptor;

unsigned poolSize() { return std::max(1u, std::thread::hardware_concurrency()); }

// Pool threads run service work only. Small stacks keep the locked memory of
// a real-time run near the model's own footprint; the pool takes the
// process's default thread attributes, so they are changed while it starts.
constexpr std::size_t kPoolStackSize = 256 * 1024;

std::unique_ptr<boost::asio::thread_pool> startPool() {
    pthread_attr_t saved;
    const bool haveSaved = pthread_getattr_default_np(&saved) == 0;
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, kPoolStackSize);
    const bool changed = haveSaved && pthread_setattr_default_np(&small) == 0;
    pthread_attr_destroy(&small);
    std::unique_ptr<boost::asio::thread_pool> pool;
    try {
        pool = std::make_unique<boost::asio::thread_pool>(poolSize());
    } catch (const std::exception&) {
        // Some runtimes (the thread sanitizer's) refuse threads made from
        // changed defaults: the pool then starts with ordinary stacks.
    }
    if (changed) {
        pthread_setattr_default_np(&saved);
    }
    if (haveSaved) {
        pthread_attr_destroy(&saved);
    }
    if (!pool) {
        pool = std::make_unique<boost::asio::thread_pool>(poolSize());
    }
    return pool;
}

}  // namespace

ServiceManager::ServiceManager()
    : threadPool(startPool()), heartbeatTimer(std::make_unique<HeartbeatTimer>(threadPool->get_executor())) {
    for (const auto& [name, factory] : ServiceInServiceManager::registry()) {
        std::unique_ptr<ServiceInServiceManager> service = factory();
        if (!service) {
            continue;
        }
        ServiceInServiceManager* raw = service.get();
        raw->serviceName = name;
        raw->dispatcher = std::make_unique<WorkDispatcherImpl>([raw](bool last) { raw->heartbeatWork(last); }, name,
                                                               threadPool->get_executor());
        services.emplace(name, std::move(service));
    }
}

ServiceManager::~ServiceManager() {
    // No item may run once the services are gone: stop the pool first. The
    // timer and the strands are released before the pool they live on.
    threadPool->stop();
    threadPool->join();
    orderedServices.clear();
    services.clear();
    heartbeatTimer.reset();
    threadPool.reset();
}

std::int64_t ServiceManager::heartbeatPeriodForBasePeriod(double basePeriodSeconds) {
    const double baseUs = std::trunc(1e6 * basePeriodSeconds);
    if (!(baseUs > 0.0)) {
        return 0;
    }
    if (baseUs >= static_cast<double>(kMaxHeartbeatPeriodUs / 10)) {
        return kMaxHeartbeatPeriodUs;
    }
    return std::min(kMaxHeartbeatPeriodUs, 10 * static_cast<std::int64_t>(baseUs));
}

ServiceInServiceManager* ServiceManager::getService(char const* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    auto it = services.find(name);
    return it == services.end() ? nullptr : it->second.get();
}

void ServiceManager::orderServices() {
    DependencyGraph graph;
    const Vertex root = boost::add_vertex(graph);
    graph[root].name = "main";
    std::unordered_map<std::string, Vertex> vertexOf;
    std::vector<ServiceInServiceManager*> serviceOf{nullptr};  // by vertex index; the root has none
    for (const auto& [name, service] : services) {
        const Vertex vertex = boost::add_vertex(graph);
        graph[vertex].name = name;
        vertexOf.emplace(name, vertex);
        serviceOf.push_back(service.get());
    }
    for (const auto& [name, service] : services) {
        const Vertex self = vertexOf.at(name);
        if (service->dependencies.empty()) {
            boost::add_edge(root, self, graph);
            continue;
        }
        for (const std::string& dependency : service->dependencies) {
            auto it = vertexOf.find(dependency);
            if (it == vertexOf.end()) {
                throw std::runtime_error("The dependency " + dependency + " for service " + name + " does not exist.");
            }
            boost::add_edge(it->second, self, graph);
        }
    }
    std::vector<Vertex> finished;
    boost::topological_sort(graph, std::back_inserter(finished));  // throws boost::not_a_dag on a cycle

    std::vector<ServiceInServiceManager*> ordered;
    ordered.reserve(services.size());
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        if (*it != root) {
            ordered.push_back(serviceOf[*it]);
        }
    }
    orderedServices = std::move(ordered);
}

void ServiceManager::initialize() {
    orderServices();
    for (ServiceInServiceManager* service : orderedServices) {
        service->PreInitialize();
    }
    for (ServiceInServiceManager* service : orderedServices) {
        service->enableWork();
    }
    std::lock_guard<std::mutex> lock(heartbeatMutex);
    heartbeatRunning = true;
    armHeartbeat();
}

void ServiceManager::armHeartbeat() {
    // The period counts from now, not from the previous expiry; the sum
    // saturates at the end of the clock's range.
    using Clock = HeartbeatTimer::clock_type;
    const auto now = Clock::now();
    const std::int64_t periodUs = std::max<std::int64_t>(0, heartbeatPeriodUs);
    const auto room = std::chrono::duration_cast<std::chrono::microseconds>(Clock::time_point::max() - now);
    if (periodUs >= room.count()) {
        heartbeatTimer->expires_at(Clock::time_point::max());
    } else {
        heartbeatTimer->expires_at(now + std::chrono::microseconds(periodUs));
    }
    heartbeatTimer->async_wait([this](const boost::system::error_code& error) { onHeartbeatTimer(error); });
}

void ServiceManager::onHeartbeatTimer(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    // Under the lock that stop takes to end the heartbeat: once stop holds it,
    // no regular heartbeat can be queued behind a last one, and the timer
    // (not safe for concurrent use) is never re-armed while it is cancelled.
    std::lock_guard<std::mutex> lock(heartbeatMutex);
    if (!heartbeatRunning) {
        return;
    }
    for (ServiceInServiceManager* service : orderedServices) {
        if (!service->dispatcher->isWorkDisabled()) {
            service->dispatchHeartbeatWork(false, {});
        }
    }
    armHeartbeat();
}

void ServiceManager::PostInitialize() {
    for (ServiceInServiceManager* service : orderedServices) {
        service->PostInitialize();
    }
}

void ServiceManager::PreStep(const TaskInfo* task) {
    for (ServiceInServiceManager* service : orderedServices) {
        service->PreStep(task);
    }
}

void ServiceManager::PostStep(const TaskInfo* task) {
    for (ServiceInServiceManager* service : orderedServices) {
        service->PostStep(task);
    }
}

void ServiceManager::PreTerminate() {
    for (ServiceInServiceManager* service : orderedServices) {
        service->PreTerminate();
    }
}

void ServiceManager::PostTerminate() {
    for (ServiceInServiceManager* service : orderedServices) {
        service->PostTerminate();
    }
}

void ServiceManager::lastHeartbeat() {
    for (ServiceInServiceManager* service : orderedServices) {
        if (!service->dispatcher->isWorkDisabled()) {
            pendingHeartbeats.fetch_add(1);
            // Work that fails after the check disables the dispatcher, which
            // then refuses the heartbeat: count it down, or the stop waits for it.
            auto* dispatcher = static_cast<WorkDispatcherImpl*>(service->dispatcher.get());
            if (!dispatcher->offerHeartbeatWork(true, [this]() { pendingHeartbeats.fetch_sub(1); })) {
                pendingHeartbeats.fetch_sub(1);
            }
        }
    }
}

bool ServiceManager::noPendingWork() const {
    for (ServiceInServiceManager* service : orderedServices) {
        if (service->activeWork.load() != 0 && service->dispatcher->isWorkDisabled()) {
            return false;
        }
    }
    return true;
}

void ServiceManager::stop() {
    {
        std::lock_guard<std::mutex> lock(heartbeatMutex);
        heartbeatRunning = false;
        heartbeatTimer->cancel();
    }
    lastHeartbeat();
    for (ServiceInServiceManager* service : orderedServices) {
        service->dispatcher->setWorkDisabled(true);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + kStopTimePerService * static_cast<int>(orderedServices.size());
    for (;;) {
        if (pendingHeartbeats.load() == 0 && noPendingWork()) {
            for (ServiceInServiceManager* service : orderedServices) {
                service->Stop();
            }
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const std::string text = "ServiceManager: Timeout. Pending Services " +
                                     std::to_string(pendingHeartbeats.load()) +
                                     ". Pending work: " + (noPendingWork() ? "None" : "In progress");
            Logger::log(0, text.c_str(), SeverityLevel::error);
            // Leave without running exit handlers: the stuck items still hold
            // pool threads, and destroying the model would wait on them forever.
            std::clog.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(1);
        }
        sched_yield();
    }
}

}  // namespace vy::scheduler
