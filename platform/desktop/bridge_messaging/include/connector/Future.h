#pragma once
// Futures of the browser connector: a shared state that ends exactly once
// with a value, an exception or a cancel, and whose value is taken once.
//
//   connector::Promise<int> p;
//   connector::Future<int> f = p.getFuture();
//   p.setValue(7);                  // from any thread
//   int v = f.getValidState()->getResult();   // 7; a second call throws
//
// getResult waits without a time limit. A future made by default holds no
// state (valid() is false); callers decide what that means to them.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "foundation/core/diag/terminate.h"

namespace connector {

namespace detail {

template <typename T>
class SharedFutureState {
public:
    enum class State { Pending, Value, Exception, Cancelled };

    // Waits until the state ends and hands its outcome over: the value moved
    // out, the exception rethrown, or std::runtime_error "Future has been
    // cancelled.". Throws std::runtime_error "Future already returned it's
    // value or has an associated continuation." when called a second time
    // or after then().
    T getResult() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_ || continuation_)
            throw std::runtime_error("Future already returned it's value or has an associated continuation.");
        taken_ = true;
        cv_.wait(lock, [this] { return state_ != State::Pending; });
        switch (state_) {
        case State::Value: {
            T v = std::move(*value_);
            value_.reset();
            return v;
        }
        case State::Exception: {
            std::exception_ptr e = std::move(error_);
            error_ = nullptr;
            std::rethrow_exception(e);
        }
        case State::Cancelled: throw std::runtime_error("Future has been cancelled.");
        default: break;
        }
        FL_DIAG_ASSERT_MSG(false, "Invalid Future state reached.");
        throw std::logic_error("Invalid Future state reached.");
    }

    // Each ends a pending state and returns true; on an ended one they do nothing and return false.
    bool setValue(T value) {
        return finish([&] { value_.emplace(std::move(value)); }, State::Value);
    }
    bool setException(std::exception_ptr e) {
        return finish([&] { error_ = std::move(e); }, State::Exception);
    }
    bool cancel() {
        return finish([] {}, State::Cancelled);
    }

    bool isPending() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == State::Pending;
    }
    bool isCancelled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == State::Cancelled;
    }

    // Runs continuation once the state has ended (at once, on this thread,
    // when it has already), on the thread that ends it otherwise. The value
    // can no longer be taken with getResult.
    void then(std::function<void()> continuation) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (taken_ || continuation_)
            throw std::runtime_error("Future already returned it's value or has an associated continuation.");
        if (state_ != State::Pending) {
            continuation_ = [] {};
            lock.unlock();
            continuation();
            return;
        }
        continuation_ = std::move(continuation);
    }

private:
    template <typename Fill>
    bool finish(Fill fill, State to) {
        std::function<void()> continuation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (state_ != State::Pending) return false;
            fill();
            state_ = to;
            continuation = continuation_;
        }
        cv_.notify_all();
        if (continuation) continuation();
        return true;
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    State state_ = State::Pending;
    bool taken_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::function<void()> continuation_;
};

}  // namespace detail

template <typename T>
class Future {
public:
    using StatePtr = std::shared_ptr<detail::SharedFutureState<T>>;

    Future() = default;
    explicit Future(StatePtr state) : state_(std::move(state)) {}

    bool valid() const { return static_cast<bool>(state_); }
    // The shared state; empty for a future without one.
    const StatePtr& getValidState() const { return state_; }
    // Cancels a pending future (nothing for an ended one or one without state).
    void cancel() const {
        if (state_) state_->cancel();
    }

private:
    StatePtr state_;
};

template <typename T>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::SharedFutureState<T>>()) {}
    Future<T> getFuture() const { return Future<T>(state_); }
    bool setValue(T value) const { return state_->setValue(std::move(value)); }
    bool setException(std::exception_ptr e) const { return state_->setException(std::move(e)); }
    bool cancel() const { return state_->cancel(); }

private:
    std::shared_ptr<detail::SharedFutureState<T>> state_;
};

}  // namespace connector
