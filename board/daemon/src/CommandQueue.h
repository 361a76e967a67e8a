#pragma once
// A queue shared by producers (control channel, update installer) and the
// command loop. Every operation takes the queue's own mutex.

#include <deque>
#include <mutex>

namespace vy::daemon {

template <typename T, bool Unused = false>
class CommandQueue {
public:
    void Push(T item) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(item));
    }
    bool Empty() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.empty();
    }
    // Moves the front element into out; false when the queue was empty.
    bool Pop(T& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace vy::daemon
