/*
 * Runs posted tasks on a fixed set of threads that share one queue guarded by a mutex. Posting
 * appends a task and wakes one thread; each thread takes the oldest task under the lock and runs
 * it after releasing the lock, so a task may itself post. Destruction sets the stop flag, which
 * threads check before taking another task.
 */
#include "cppmicroservices/asyncworkservice/AsyncWorkService.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace cppmicroservices::async {

namespace {

thread_local bool tWorker = false;

// Shared with the threads, so that a pool destroyed from its own task can
// leave that thread running to its end.
struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<void()>> tasks;
    bool stopping = false;
};

void work(const std::shared_ptr<Queue>& queue) {
    tWorker = true;
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
            // Checked before the queue, so stopping wins over waiting tasks.
            if (queue->stopping) return;
            task = std::move(queue->tasks.front());
            queue->tasks.pop_front();
        }
        // A packaged task keeps its own exception in its future.
        task();
    }
}

class ThreadPoolWorkService : public AsyncWorkService {
public:
    explicit ThreadPoolWorkService(std::size_t threads) : queue_(std::make_shared<Queue>()) {
        // A request for 0 or 1 threads still starts two. Each thread's lambda owns a reference to
        // the queue, not to the pool object.
        for (std::size_t i = 0; i < std::max<std::size_t>(threads, 2); ++i)
            threads_.emplace_back([queue = queue_] { work(queue); });
    }
    ~ThreadPoolWorkService() override {
        // Declared outside the locked block, so the dropped tasks and whatever they captured are
        // destroyed without the mutex held.
        std::deque<std::packaged_task<void()>> dropped;
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            queue_->stopping = true;
            dropped.swap(queue_->tasks);
        }
        queue_->wake.notify_all();
        for (auto& thread : threads_) {
            // A thread cannot join itself. The detached one finishes its task, sees the stop flag
            // in the queue it co-owns and returns.
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }
    void post(std::packaged_task<void()>&& task) override {
        {
            std::lock_guard<std::mutex> lock(queue_->mutex);
            if (queue_->stopping) return;
            queue_->tasks.push_back(std::move(task));
        }
        queue_->wake.notify_one();
    }

private:
    std::shared_ptr<Queue> queue_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::shared_ptr<AsyncWorkService> makeAsyncWorkService(std::size_t threads) {
    return std::make_shared<ThreadPoolWorkService>(threads);
}

bool onWorkServiceThread() { return tWorker; }

}  // namespace cppmicroservices::async
