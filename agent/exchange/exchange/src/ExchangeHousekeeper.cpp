#include "ExchangeHousekeeper.h"

#include <future>
#include <limits>

#include "ExchangeLog.h"

namespace agent::nanomsgexchange {

ExchangeHousekeeper::ExchangeHousekeeper() {
    std::promise<void> running;
    auto started = running.get_future();
    // The promise moves into the thread: the constructor may return while
    // set_value is still on its way out.
    worker_ = std::thread([this, running = std::move(running)]() mutable {
        running.set_value();
        run();
    });
    started.get();
}

ExchangeHousekeeper::~ExchangeHousekeeper() { shutdown(); }

void ExchangeHousekeeper::schedule(Task task, Clock::time_point due) {
    if (stopping_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sequence_;
        // Reversed so that, among equal due times, the latest push comes first.
        tasks_.emplace(Key{due, std::numeric_limits<std::uint64_t>::max() - sequence_}, std::move(task));
    }
    wake_.notify_all();
}

void ExchangeHousekeeper::shutdown() {
    if (stopping_.exchange(true)) return;
    {
        // Taking the lock orders the flag with a worker about to wait.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool ExchangeHousekeeper::nextTask(Task& task) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return false;
    const auto due = tasks_.begin()->first.first;
    // A new earlier task or shutdown ends the wait; the caller then looks again.
    wake_.wait_until(lock, due);
    if (stopping_ || tasks_.empty() || Clock::now() < tasks_.begin()->first.first) return false;
    auto first = tasks_.begin();
    task = std::move(first->second);
    tasks_.erase(first);
    return true;
}

void ExchangeHousekeeper::run() {
    while (!stopping_) {
        Task task;
        if (!nextTask(task) || stopping_) continue;
        try {
            task();
        } catch (...) {
            FOUNDATION_DIAG_LOG(exchangeLog(), level::caught,
                                "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
        }
    }
}

}  // namespace agent::nanomsgexchange
