/*
 * Tasks pass through one shared queue, ready_, which the workers drain from the front. A task
 * posted for an instance takes a slot there at once or waits in that instance's heldBack queue.
 * When a worker has run such a task it calls finished, which returns the slot and moves waiting
 * tasks on through releaseHeldBack. One mutex guards the queues, the counters and the stop flag,
 * and tasks run outside it.
 */
#include "foundation/concurrent/threadpool/ThreadPool.h"

#include <boost/functional/hash.hpp>
#include <stdexcept>

namespace foundation::concurrent::threadpool {

std::size_t ThreadPool::UuidHash::operator()(const boost::uuids::uuid& u) const {
    return boost::hash_range(u.begin(), u.end());
}

ThreadPool::ThreadPool(std::size_t threads, std::size_t defaultLimit) : defaultLimit_(defaultLimit) {
    // hardware_concurrency may return 0 when the count is unknown, so at least one worker is
    // forced.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    workers_.reserve(threads);
    // The threads use the mutex, the condition and the queues at once; workers_ is declared last
    // so that those members exist by now.
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker between testing its wait condition and falling asleep
        // cannot miss the change.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) throw std::runtime_error("Thread pool is shutting down");
        ready_.push_back(Ready{std::move(task), false, {}});
    }
    wake_.notify_one();
}

void ThreadPool::post(const boost::uuids::uuid& instance, Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) throw std::runtime_error("Thread pool is shutting down");
        Instance& i = instances_[instance];
        std::size_t limit = limitOf(i);
        // running counts tasks from their entry into ready_, not from their start, so tasks still
        // waiting for a worker use up the limit too.
        if (limit != 0 && i.running >= limit) {
            i.heldBack.push_back(std::move(task));
            ++heldBackCount_;
            return;
        }
        ++i.running;
        ready_.push_back(Ready{std::move(task), true, instance});
    }
    wake_.notify_one();
}

void ThreadPool::setConcurrencyLimit(const boost::uuids::uuid& instance, std::size_t limit) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Instance& i = instances_[instance];
        i.limit = limit;
        i.limitSet = true;
        releaseHeldBack(instance, i);
    }
    wake_.notify_all();
}

// Leaves an explicit limit of 0 in place; the instance does not fall back to the pool's default.
void ThreadPool::removeConcurrencyLimitFor(const boost::uuids::uuid& instance) { setConcurrencyLimit(instance, 0); }

std::size_t ThreadPool::concurrencyLimit(const boost::uuids::uuid& instance) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = instances_.find(instance);
    return it == instances_.end() ? defaultLimit_ : limitOf(it->second);
}

// Moves held-back tasks of one instance to the ready queue while its limit allows.
void ThreadPool::releaseHeldBack(const boost::uuids::uuid& id, Instance& i) {
    std::size_t limit = limitOf(i);
    // With limit 5, one running and seven held back, four move on and three stay.
    while (!i.heldBack.empty() && (limit == 0 || i.running < limit)) {
        ++i.running;
        --heldBackCount_;
        ready_.push_back(Ready{std::move(i.heldBack.front()), true, id});
        i.heldBack.pop_front();
    }
}

void ThreadPool::finished(const boost::uuids::uuid& instance) {
    bool released = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Instance& i = instances_[instance];
        --i.running;
        std::size_t before = ready_.size();
        releaseHeldBack(instance, i);
        released = ready_.size() != before;
        // Drops idle entries so the map does not grow with each instance seen; an explicit limit
        // must outlive idleness, so its entry stays.
        if (i.running == 0 && i.heldBack.empty() && !i.limitSet) instances_.erase(instance);
    }
    if (released) wake_.notify_one();
    // a draining destructor waits for held-back work to become ready
    wake_.notify_all();
}

void ThreadPool::workerLoop() {
    for (;;) {
        Ready next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !ready_.empty() || (stopping_ && heldBackCount_ == 0); });
            // An empty queue after the wait means the pool is stopping and nothing is held back.
            if (ready_.empty()) return;
            next = std::move(ready_.front());
            ready_.pop_front();
        }
        try {
            next.task();
        } catch (...) {
            // the task's owner reports its own failures; the worker goes on
        }
        // Destroys the task's captures before the slot is returned, so the instance's next task
        // cannot start ahead of that.
        next.task = nullptr;
        if (next.hasInstance) finished(next.instance);
    }
}

}  // namespace foundation::concurrent::threadpool
