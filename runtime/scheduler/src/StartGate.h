#pragma once
// Holds the threads of a model run at their start until the model is
// complete, and tells the starting thread when every one of them has set
// itself up (scheduling, signal mask), so that the base rate is released only
// into a run whose threads already run as configured.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vy::scheduler {

class StartGate {
public:
    // A thread has done its set-up, successfully or not.
    void arrive() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++arrived_;
        }
        changed_.notify_all();
    }

    // Blocks until count threads have arrived.
    void awaitArrivals(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }

    // Blocks until the gate opens (true: run) or is cancelled (false: the
    // run will not start; end the thread without stepping).
    bool pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return open_ || cancelled_; });
        return open_;
    }

    // Lets every thread run. Idempotent.
    void open() { settle(true); }

    // Ends every thread still held; a gate already open stays open.
    void cancel() { settle(false); }

private:
    void settle(bool run) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!open_) {
                open_ = run;
                cancelled_ = !run;
            }
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_ = 0;
    bool open_ = false;
    bool cancelled_ = false;
};

}  // namespace vy::scheduler
