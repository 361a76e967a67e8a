#pragma once
// Holds the threads that pass it until the test opens it, and lets the test
// wait until a number of them have arrived (no sleeping on either side).
//
//   vy::testing::Gate gate;
//   handler = [&] { gate.pass(); };   // on the code's own threads
//   gate.awaitWaiters(2);             // both deliveries are now inside
//   gate.open();

#include <condition_variable>
#include <mutex>

namespace vy::testing {

class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void awaitWaiters(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

}  // namespace vy::testing
