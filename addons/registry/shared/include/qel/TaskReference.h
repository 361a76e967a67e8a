#pragma once
// The base part of an engine task reference: a shared state that the
// engine signals when the task is over, and the status the reference
// reports then.
//
// The constructor registers one callback in the shared state; when the
// engine signals (TaskSharedState::signal), the callback asks the
// reference's onSignal with the reference's flag and keeps the status it
// returns. The state outlives the reference when a future still holds it;
// the reference's destructor withdraws its callback first.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qel {

struct TaskSharedState {
    bool flag = false;
    std::mutex mutex;
    // Held while callbacks run, so a reference cannot go away under one.
    std::mutex running;
    std::vector<std::function<void()>> callbacks;
    std::condition_variable cv;

    // Marks the task over and runs the callbacks once (outside the mutex).
    void signal() {
        std::lock_guard<std::mutex> guard(running);
        std::vector<std::function<void()>> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (flag) return;
            flag = true;
            run.swap(callbacks);
        }
        for (auto& fn : run) fn();
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return flag; });
    }
};

class TaskReference {
public:
    TaskReference() : state_(std::make_shared<TaskSharedState>()) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->callbacks.emplace_back([this] { status_ = onSignal(flag_); });
    }
    virtual ~TaskReference() { detach(); }
    TaskReference(const TaskReference&) = delete;
    TaskReference& operator=(const TaskReference&) = delete;

    const std::shared_ptr<TaskSharedState>& sharedState() const { return state_; }
    int status() const { return status_.load(); }

protected:
    // Withdraws the callback, waiting for one that runs; a derived
    // reference calls it first in its destructor.
    void detach() {
        std::lock_guard<std::mutex> guard(state_->running);
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->callbacks.clear();
    }
    // The engine's status of the task; called once, when it is signalled.
    virtual int onSignal(bool flag) = 0;
    bool flag_ = false;

private:
    std::shared_ptr<TaskSharedState> state_;
    std::atomic<int> status_{0};
};

}  // namespace qel
