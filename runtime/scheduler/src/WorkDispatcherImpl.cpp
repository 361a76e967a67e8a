/*
 * Queues a service's work and heartbeats on one strand, so they run one at a time in the order
 * posted. Both pass through runWork, where an exception is logged and closes the dispatcher to new
 * offers until it is enabled again. Queued handlers hold a bare this, so the dispatcher must
 * outlive them.
 */
#include "WorkDispatcherImpl.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>

#include <vy/scheduler/Logger.h>

namespace vy::scheduler {

WorkDispatcherImpl::WorkDispatcherImpl(std::function<void(bool)> heartbeatFn, std::string serviceName,
                                       const Executor& executor)
    : strand(boost::asio::make_strand(executor)), heartbeat(std::move(heartbeatFn)), name(std::move(serviceName)) {}

void WorkDispatcherImpl::assignWork(std::function<void()> work) {
    // Tested only when work is offered; items already queued still run after the dispatcher is
    // disabled.
    if (workDisabled.load()) {
        return;
    }
    pendingWork.fetch_add(1);
    // post, never dispatch: work offered from inside an item runs after it.
    boost::asio::post(strand, [this, work = std::move(work)]() {
        runWork([this, &work]() {
            work();
            pendingWork.fetch_sub(1);
        });
    });
}

void WorkDispatcherImpl::dispatchHeartbeatWork(bool last, std::function<void()> done) {
    (void)offerHeartbeatWork(last, std::move(done));
}

bool WorkDispatcherImpl::offerHeartbeatWork(bool last, std::function<void()> done) {
    if (workDisabled.load()) {
        return false;
    }
    if (!last) {
        bool idle = true;
        // The exchange lets just one of several concurrent callers claim the slot. A last
        // heartbeat skips the claim, so it is queued even behind a regular one.
        if (!heartbeatIdle.compare_exchange_strong(idle, false)) {
            return false;  // the previous regular heartbeat is still queued or running
        }
    }
    boost::asio::post(strand, [this, last, done = std::move(done)]() {
        runWork([this, last, &done]() {
            heartbeat(last);
            // Freed before done runs, so done itself can offer the next regular heartbeat.
            heartbeatIdle.store(true);
            if (done) {
                done();
            }
        });
    });
    return true;
}

void WorkDispatcherImpl::enableWork() {
    // A heartbeat that threw leaves this flag false. Reset it before opening the dispatcher, or a
    // regular heartbeat offered in between would be turned away.
    heartbeatIdle.store(true);
    workDisabled.store(false);
}

bool WorkDispatcherImpl::isWorkDisabled() const { return workDisabled.load(); }

void WorkDispatcherImpl::setWorkDisabled(bool disabled) { workDisabled.store(disabled); }

void WorkDispatcherImpl::runWork(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        const std::string text = "Service " + name + " error: " + e.what();
        Logger::log(0, text.c_str(), SeverityLevel::error);
        workDisabled.store(true);
    } catch (...) {
        const std::string text = "Service " + name + " Unspecific Error";
        Logger::log(0, text.c_str(), SeverityLevel::error);
        workDisabled.store(true);
    }
}

}  // namespace vy::scheduler
