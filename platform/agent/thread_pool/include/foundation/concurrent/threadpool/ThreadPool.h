#pragma once
// A fixed set of worker threads with per-instance concurrency limits.
//
//   foundation::concurrent::threadpool::ThreadPool pool(4);
//   pool.setConcurrencyLimit(instance, 5);   // at most 5 tasks of instance at once
//   pool.post(instance, [] { work(); });
//   pool.post([] { other(); });               // no instance: only the worker count limits it
//
// Every instance starts with the pool's default limit (1 unless the
// constructor says otherwise: an instance's tasks then run one after the
// other, in posting order). removeConcurrencyLimitFor lifts the limit.
// Tasks held back by a limit keep their order within their instance.
//
// Every task accepted runs exactly once: the destructor runs what is still
// queued before it joins the workers. An exception leaving a task is caught
// and dropped so a worker never dies (the task owner reports its errors).
// post after the destructor started throws std::runtime_error
// "Thread pool is shutting down".

#include <boost/uuid/uuid.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace foundation::concurrent::threadpool {

class ThreadPool {
public:
    using Task = std::function<void()>;

    // threads 0 means one per hardware thread; defaultLimit 0 means no limit.
    explicit ThreadPool(std::size_t threads = 0, std::size_t defaultLimit = 1);
    virtual ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(Task task);
    void post(const boost::uuids::uuid& instance, Task task);

    // 0 lifts the limit; a raised limit lets held-back tasks start at once.
    void setConcurrencyLimit(const boost::uuids::uuid& instance, std::size_t limit);
    void removeConcurrencyLimitFor(const boost::uuids::uuid& instance);
    // The limit in force for instance (0: none).
    std::size_t concurrencyLimit(const boost::uuids::uuid& instance) const;

    std::size_t threadCount() const { return workers_.size(); }

private:
    struct Instance {
        std::size_t limit = 0;
        std::size_t running = 0;
        bool limitSet = false;
        std::deque<Task> heldBack;
    };
    struct Ready {
        Task task;
        bool hasInstance = false;
        boost::uuids::uuid instance{};
    };
    struct UuidHash {
        std::size_t operator()(const boost::uuids::uuid& u) const;
    };

    void workerLoop();
    void finished(const boost::uuids::uuid& instance);
    std::size_t limitOf(const Instance& i) const { return i.limitSet ? i.limit : defaultLimit_; }
    void releaseHeldBack(const boost::uuids::uuid& id, Instance& i);

    const std::size_t defaultLimit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Ready> ready_;
    std::unordered_map<boost::uuids::uuid, Instance, UuidHash> instances_;
    std::size_t heldBackCount_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace foundation::concurrent::threadpool
