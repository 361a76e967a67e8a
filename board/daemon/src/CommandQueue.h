#pragma once
// A queue shared by producers (control channel, update installer) and the
// command loop. Every operation takes the queue's own mutex.

#include <cstddef>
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
    // Appends only while the queue holds fewer than limit items, for
    // producers from outside that must not grow it without bound. False
    // (nothing appended) when full.
    bool PushBounded(T item, std::size_t limit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.size() >= limit) return false;
        items_.push_back(std::move(item));
        return true;
    }
    std::size_t Size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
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
