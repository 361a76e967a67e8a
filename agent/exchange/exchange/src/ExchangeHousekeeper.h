#pragma once
// Delayed tasks of the exchange, run on one thread of their own.
//
//   ExchangeHousekeeper keeper;                       // thread runs from here
//   keeper.schedule([&] { cleanUp(); }, ExchangeHousekeeper::Clock::now() + 35s);
//   keeper.shutdown();                                // tasks not yet due are dropped
//
// Due times are steady-clock time points, so a step of the wall clock
// neither delays nor hastens a task. Tasks run in the order of their due
// times; of tasks due at the same time, the one scheduled last runs first.
// A task that throws is logged and the next one runs. After shutdown,
// schedule drops its task without a word.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace agent::nanomsgexchange {

class ExchangeHousekeeper {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    // Starts the worker; returns once it runs, or throws what it reported.
    ExchangeHousekeeper();
    ~ExchangeHousekeeper();
    ExchangeHousekeeper(const ExchangeHousekeeper&) = delete;
    ExchangeHousekeeper& operator=(const ExchangeHousekeeper&) = delete;

    void schedule(Task task, Clock::time_point due);
    // Joins the worker after the task it may be running; runs once.
    void shutdown();

private:
    // (due time, reversed sequence number): the first key is the next to run.
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    void run();
    bool nextTask(Task& task);

    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, Task> tasks_;
    std::uint64_t sequence_ = 0;
    std::thread worker_;
};

}  // namespace agent::nanomsgexchange
