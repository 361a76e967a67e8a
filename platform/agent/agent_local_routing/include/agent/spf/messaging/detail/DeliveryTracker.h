#pragma once
// The routers' common bookkeeping of deliveries: how many are queued, how
// many run per key (a route's handler id, a local address), waits on both,
// and which run on the calling thread so that a wait from inside a delivery
// does not wait for itself. Every call is made under the owner's mutex,
// whose lock is passed in.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace agent::spf::messaging::detail {

template <typename Key, typename CountMap>
class DeliveryTracker {
public:
    void queued() { ++pending_; }
    // A queued delivery that ran or was dropped.
    void finished() {
        --pending_;
        changed_.notify_all();
    }

    // Runs call with the lock released, counted as running under key. An
    // exception leaving call is dropped: the handler's owner reports its own
    // failures and the delivery threads go on.
    template <typename Call>
    void run(std::unique_lock<std::mutex>& lock, const Key& key, Call&& call) {
        ++running_[key];
        lock.unlock();
        current().emplace_back(this, key);
        try {
            call();
        } catch (...) {
        }
        current().pop_back();
        lock.lock();
        if (--running_[key] == 0) running_.erase(key);
    }

    // Returns once no key of keys runs on another thread.
    template <typename Keys>
    void waitForKeys(std::unique_lock<std::mutex>& lock, const Keys& keys) const {
        changed_.wait(lock, [&] {
            return std::all_of(keys.begin(), keys.end(), [&](const Key& key) {
                auto it = running_.find(key);
                return it == running_.end() || it->second <= ownRuns(key);
            });
        });
    }

    void waitUntilIdle(std::unique_lock<std::mutex>& lock) const {
        changed_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    using Current = std::vector<std::pair<const DeliveryTracker*, Key>>;
    static Current& current() {
        thread_local Current deliveries;
        return deliveries;
    }
    std::size_t ownRuns(const Key& key) const {
        const auto& c = current();
        return static_cast<std::size_t>(std::count(c.begin(), c.end(), typename Current::value_type(this, key)));
    }

    mutable std::condition_variable changed_;
    CountMap running_;
    std::size_t pending_ = 0;
};

}  // namespace agent::spf::messaging::detail
