#pragma once
// A named queue with one worker thread that runs posted work one item at a
// time, in the order the queue accepted it.
//
//   auto queue = std::make_shared<OrderedWorkQueue>("SettingsChange");
//   queue->pushWithFuture([] { ... });   // the worker starts on the first push
//   ...
//   queue->terminate(false);             // in the owner's shutdown path
//
// terminate(true) runs what was queued before it; terminate(false) lets the
// running item finish and drops the rest (their futures report a broken
// promise). Either joins the worker, unless called from one of the queue's
// own items. A queue must be terminated before it is destroyed: the
// registry's build stops there with a fatal assertion; a build with
// VY_WORK_QUEUE_NO_DESTROY_ASSERT defined leaves the check out.
//
// No lock: the items sit in oneTBB's concurrent queue, the state is atomic.

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/once.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <oneapi/tbb/concurrent_queue.h>
#include <stdexcept>
#include <string>

#include "foundation/core/diag/terminate.h"
#include "foundation/core/util/scope_guard.h"

class OrderedWorkQueueImpl : public boost::enable_shared_from_this<OrderedWorkQueueImpl> {
public:
    using Work = boost::function<void()>;

    explicit OrderedWorkQueueImpl(std::string threadName)
        : threadName_(threadName.empty() ? std::string("OrderedWorkQ") : std::move(threadName)) {}

    OrderedWorkQueueImpl(const OrderedWorkQueueImpl&) = delete;
    OrderedWorkQueueImpl& operator=(const OrderedWorkQueueImpl&) = delete;

    ~OrderedWorkQueueImpl() {
#ifndef VY_WORK_QUEUE_NO_DESTROY_ASSERT
        FL_DIAG_ASSERT_MSG(terminating_.load(), "destroying non-terminated OrderedWorkQueue");
#endif
        // The last reference can go on the worker itself (a queue terminated
        // from its own item); it is ending and must not join itself.
        if (worker_.joinable()) {
            if (worker_.get_id() == boost::this_thread::get_id())
                worker_.detach();
            else
                worker_.join();
        }
    }

    // Throws std::runtime_error "OrderedWorkQueue already terminated" once
    // terminate has begun; an item that was accepted is never lost silently.
    void push(const Work& work) {
        ++pushesInFlight_;
        foundation::core::util::scope_guard done([this] { --pushesInFlight_; });
        if (terminating_.load()) throw std::runtime_error("OrderedWorkQueue already terminated");
        items_.push(work);
        // The strong reference for the worker is taken only when it starts:
        // a shared count bumped on every push would make producers contend.
        boost::call_once(startOnce_, [this] { startThread(shared_from_this()); });
    }

    void terminate(bool runQueuedWork) {
        if (terminating_.exchange(true)) throw std::runtime_error("OrderedWorkQueue already being terminated");
        while (pushesInFlight_.load() != 0) boost::this_thread::yield();
        boost::call_once(startOnce_, [] {});
        if (!worker_.joinable()) return;
        boost::shared_ptr<OrderedWorkQueueImpl> self = shared_from_this();
        items_.push([self] { self->stopRequested_.store(true); });
        if (!runQueuedWork) stopRequested_.store(true);
        if (worker_.get_id() == boost::this_thread::get_id()) return;
        worker_.join();
    }

private:
    void startThread(boost::shared_ptr<OrderedWorkQueueImpl> self) {
        worker_ = boost::thread([self]() mutable {
            // Held on the stack, not in the thread object, so the queue can
            // go as soon as the loop ends.
            boost::shared_ptr<OrderedWorkQueueImpl> keep = std::move(self);
            keep->popUntilTerminated();
        });
    }

    void popUntilTerminated() {
        FL_DIAG_ASSERT_MSG(!threadName_.empty(), "threadName must not be empty");
        foundation::core::diag::setCurrentThreadName(threadName_);
        Work item;
        for (;;) {
            if (!stopRequested_.load()) {
                items_.pop(item);
                if (!stopRequested_.load()) {
                    try {
                        item();
                    } catch (...) {
                        FL_DIAG_ASSERT_MSG(false, "execution of work item have failed");
                    }
                }
                item.clear();
                continue;
            }
            while (items_.try_pop(item)) item.clear();
            return;
        }
    }

    std::atomic<bool> terminating_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::int32_t> pushesInFlight_{0};
    tbb::concurrent_bounded_queue<Work> items_;
    boost::thread worker_;
    boost::once_flag startOnce_ = BOOST_ONCE_INIT;
    const std::string threadName_;
};

class OrderedWorkQueue {
public:
    // An empty name gives the worker the name "OrderedWorkQ".
    explicit OrderedWorkQueue(const std::string& threadName)
        : impl_(boost::make_shared<OrderedWorkQueueImpl>(threadName)) {}

    // Throws std::logic_error "work must be executable" for an empty
    // function. The future holds the item's exception if it threw.
    boost::future<void> pushWithFuture(const boost::function<void()>& work) {
        if (!work) throw std::logic_error("work must be executable");
        auto task = boost::make_shared<boost::packaged_task<void()>>(work);
        boost::future<void> result = task->get_future();
        impl_->push([task] { (*task)(); });
        return result;
    }

    void terminate(bool runQueuedWork) { impl_->terminate(runQueuedWork); }

    const boost::shared_ptr<OrderedWorkQueueImpl>& impl() const { return impl_; }

private:
    boost::shared_ptr<OrderedWorkQueueImpl> impl_;
};
