/*
 * Moves settings changes from the thread that makes them to one notifier thread. addListener
 * registers an observer that does no more than post a delivery; the Notifier queues it and its
 * thread runs the deliveries one by one. The posted and delivered counters, guarded by the same
 * mutex as the queue, let waitForPendingNotifications tell when earlier changes are through.
 */
#include "settings/in_trelvo/Listener.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace settings::in_trelvo {

namespace {

// One thread for every listener of the process, started with the first one
// and joined at exit.
class Notifier {
public:
    Notifier() : thread_([this] { run(); }) {}
    ~Notifier() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void post(std::function<void()> delivery) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(delivery));
            ++posted_;
        }
        changed_.notify_all();
    }

    void waitForPending() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The target is fixed at the call, so later posts do not prolong the wait: with 5 posted
        // and 3 delivered it returns after two more deliveries, even if a sixth was queued
        // meanwhile.
        std::uint64_t target = posted_;
        changed_.wait(lock, [&] { return delivered_ >= target; });
    }

private:
    void run() {
        // Linux allows 15 characters in a thread name; a longer one is refused, not shortened.
        pthread_setname_np(pthread_self(), "SettingsNotify");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // At exit the listeners' owners may be gone already.
            if (stopping_) return;
            auto delivery = std::move(queue_.front());
            queue_.pop_front();
            // The handler runs without the mutex, so it may change settings itself, which posts to
            // this same queue.
            lock.unlock();
            try {
                delivery();
            } catch (...) {
                // The handler's failure is its own; later changes still go out.
            }
            lock.lock();
            // Counted after a throwing handler as well, or waitForPending would never reach its
            // target.
            ++delivered_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t delivered_ = 0;
    bool stopping_ = false;
    // Declared last so that the mutex, queue and flags are constructed before the thread starts
    // using them.
    std::thread thread_;
};

Notifier& notifier() {
    static Notifier instance;
    return instance;
}

}  // namespace

void ListenerConnection::disconnect() {
    if (setting_) setting_->removeObserver(id_);
}

ListenerConnection addListener(const std::shared_ptr<core::Settings>& setting, SettingsValueChangeHandler handler) {
    if (!setting) throw std::invalid_argument("addListener: no setting");
    if (!handler) throw std::invalid_argument("addListener: no handler");
    Notifier& n = notifier();
    // The handler is shared between the observer and each queued delivery, so it outlives a
    // disconnect while deliveries are pending. The event is captured by value because the delivery
    // runs after the observer has returned.
    auto shared = std::make_shared<const SettingsValueChangeHandler>(std::move(handler));
    std::uint64_t id = setting->addObserver(
        [&n, shared](const core::SettingsValueChangeEvent& event) { n.post([shared, event] { (*shared)(event); }); });
    return ListenerConnection(setting, id);
}

void waitForPendingNotifications() { notifier().waitForPending(); }

}  // namespace settings::in_trelvo
