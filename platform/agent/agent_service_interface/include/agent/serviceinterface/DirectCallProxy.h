#pragma once
// The direct path to a service in the same process: a proxy whose
// operations run on the service's executor and answer with futures, and the
// accessor through which the service publishes it.
//
// A service-specific proxy derives from its interface and, not publicly,
// from DirectCallProxyBase; each operation is
//   return postCall<bool>("MyServiceImpl instance is invalid", [this, a] {
//       std::shared_lock<std::shared_mutex> lock(implMutex);
//       if (!impl) throw std::runtime_error("MyServiceImpl instance has been shut down");
//       return impl->operation(a);
//   });
// postCall counts the call before it tests validity (so wait() cannot miss
// it), throws std::runtime_error(invalidText) at once after invalidate(),
// and gives the count back on every path of the posted call. An executor
// that refuses the call (throws) gets the count back too and its exception
// leaves postCall, so wait() never hangs on a call that was never run.
//
// Shut-down order, by the owner: invalidate(), invalidateImpl(), wait(),
// then drop the proxy (DirectCallProxyAccessor::withdraw does all four).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

namespace agent::serviceinterface {

class DirectCallProxyBase {
public:
    using Executor = std::function<void(std::function<void()>)>;

    explicit DirectCallProxyBase(const Executor& executor) : executor(executor) {}
    ~DirectCallProxyBase() {
        {
            std::lock_guard<std::mutex> lock(countMutex);
            inFlight = 0;
        }
        drained.notify_all();
    }
    DirectCallProxyBase(const DirectCallProxyBase&) = delete;
    DirectCallProxyBase& operator=(const DirectCallProxyBase&) = delete;

protected:
    template <typename R, typename Body>
    std::future<R> postCall(const std::string& invalidText, Body body) {
        return postCall<R>(invalidText, std::move(body), [] {});
    }
    // afterAnswer runs on the executor's thread once the future is set, if
    // the call ran at all: the place to release what the body locked, since
    // a lock must be released by the thread that took it, while copies of
    // the posted task may be destroyed on any thread.
    template <typename R, typename Body, typename After>
    std::future<R> postCall(const std::string& invalidText, Body body, After afterAnswer) {
        acquire();
        if (!valid.load()) {
            release();
            throw std::runtime_error(invalidText);
        }
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        try {
            executor(
                [this, promise, invalidText, body = std::move(body), afterAnswer = std::move(afterAnswer)]() mutable {
                    run(*promise, invalidText, body);
                    afterAnswer();
                    release();
                });
        } catch (...) {
            release();
            throw;
        }
        return future;
    }

    void invalidateBase() { valid.store(false); }
    void waitBase() {
        std::unique_lock<std::mutex> lock(countMutex);
        drained.wait(lock, [this] { return inFlight == 0; });
    }

private:
    template <typename R, typename Body>
    void run(std::promise<R>& promise, const std::string& invalidText, Body& body) {
        if (!valid.load()) {
            promise.set_exception(std::make_exception_ptr(std::runtime_error(invalidText)));
            return;
        }
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                promise.set_value();
            } else {
                promise.set_value(body());
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }
    void acquire() {
        std::lock_guard<std::mutex> lock(countMutex);
        ++inFlight;
    }
    void release() {
        std::lock_guard<std::mutex> lock(countMutex);
        if (--inFlight == 0) drained.notify_all();
    }

    Executor executor;
    std::int32_t inFlight = 0;
    std::atomic<bool> valid{true};
    std::mutex countMutex;
    std::condition_variable drained;
};

// Interface must offer invalidate(), invalidateImpl() and wait().
template <typename Interface>
class DirectCallProxyAccessor {
public:
    // Replaces (and releases) any proxy published before.
    void publish(std::shared_ptr<Interface> proxy) {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        proxy_ = std::move(proxy);
    }
    // The published proxy, or empty when the direct path is closed.
    std::shared_ptr<Interface> get() const {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        return proxy_;
    }
    // Takes the proxy out, then shuts it off and waits for its calls.
    void withdraw() {
        std::shared_ptr<Interface> proxy;
        {
            std::unique_lock<std::shared_mutex> lock(mutex_);
            proxy = std::move(proxy_);
        }
        if (!proxy) return;
        proxy->invalidate();
        proxy->invalidateImpl();
        proxy->wait();
    }

    // What a service reference carries: this accessor's address and the
    // hash code of the type of a pointer to it.
    std::uint64_t address() const { return reinterpret_cast<std::uintptr_t>(this); }
    static std::uint64_t typeTag() { return typeid(DirectCallProxyAccessor<Interface>*).hash_code(); }
    // The accessor behind a reference's fields; null when the tag differs or
    // there is no accessor. Only meaningful inside the process that made it.
    static const DirectCallProxyAccessor* fromReference(std::uint64_t accessor, std::uint64_t tag) {
        if (accessor == 0 || tag != typeTag()) return nullptr;
        return reinterpret_cast<const DirectCallProxyAccessor*>(static_cast<std::uintptr_t>(accessor));
    }

private:
    std::shared_ptr<Interface> proxy_;
    mutable std::shared_mutex mutex_;
};

}  // namespace agent::serviceinterface
