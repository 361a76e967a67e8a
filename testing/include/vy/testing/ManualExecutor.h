#pragma once
// An executor for direct-call proxies whose calls run only when the test
// says so, and the error text of a future.
//
//   vy::testing::ManualExecutor manual;
//   auto proxy = std::make_shared<SomeProxy>(manual.executor(), &impl);
//   auto answer = proxy->call();       // queued, not run
//   manual.runAll();                   // runs it on this thread
//   EXPECT_EQ(vy::testing::errorOf(answer), "no error");

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace vy::testing {

class ManualExecutor {
public:
    // Queues each call it is given; thread-safe.
    std::function<void(std::function<void()>)> executor() {
        return [this](std::function<void()> call) {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(std::move(call));
        };
    }
    // Runs the calls queued so far, in order; calls they queue wait for the next runAll.
    void runAll() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls.swap(calls_);
        }
        for (auto& c : calls) c();
    }
    std::size_t pending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

// What the future's exception says, or "no error" when it holds a value.
template <typename T>
std::string errorOf(std::future<T>& f) {
    try {
        f.get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace vy::testing
