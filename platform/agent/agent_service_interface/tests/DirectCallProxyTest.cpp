/*
 * Tests the direct call path with a small counter service. CounterProxy is built on
 * DirectCallProxyBase as a real service proxy would be, and calls go from the proxy through an
 * executor to the counter. The tests check that withdrawal settles the calls already made, that a
 * refusing executor leaves nothing to wait for, and that a reference is resolved only with the
 * right type tag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <thread>

#include "agent/serviceinterface/DirectCallProxy.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::serviceinterface::test {
namespace {

struct Counter {
    std::atomic<int> value{0};
    int add(int n) {
        // Slows the calls so that withdrawal is likely to overtake some: 200 calls sleep for at
        // least 40 ms in total.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return value += n;
    }
};

class ICounterProxy {
public:
    virtual ~ICounterProxy() = default;
    virtual std::future<int> add(int n) = 0;
    virtual void invalidate() = 0;
    virtual void wait() = 0;
    virtual void invalidateImpl() = 0;
};

class CounterProxy : public ICounterProxy, DirectCallProxyBase {
public:
    CounterProxy(const Executor& executor, Counter* impl) : DirectCallProxyBase(executor), impl_(impl) {}
    std::future<int> add(int n) override {
        return postCall<int>("CounterImpl instance is invalid", [this, n] {
            // Shared, so calls can run side by side, and held through add() so that impl_ cannot
            // be cleared in the middle of a call.
            std::shared_lock<std::shared_mutex> lock(implMutex_);
            if (!impl_) throw std::runtime_error("CounterImpl instance has been shut down");
            return impl_->add(n);
        });
    }
    void invalidate() override { invalidateBase(); }
    void wait() override { waitBase(); }
    void invalidateImpl() override {
        // The exclusive lock waits for bodies that are already running; after it, later ones find
        // a null impl_ and throw.
        std::unique_lock<std::shared_mutex> lock(implMutex_);
        impl_ = nullptr;
    }

private:
    std::shared_mutex implMutex_;
    Counter* impl_;
};

std::string errorOf(std::future<int>& f) {
    try {
        // get() uses up the future, so this may be called just once for each one.
        f.get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(DirectCallProxy, CallsRunOnTheExecutorAndWithdrawalDrainsThemAndRefusesNewOnes) {
    Counter counter;
    foundation::concurrent::threadpool::ThreadPool pool(4, 0);
    auto instance = boost::uuids::random_generator()();
    DirectCallProxyAccessor<ICounterProxy> accessor;
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> offCaller{true};
    accessor.publish(std::make_shared<CounterProxy>(
        [&](std::function<void()> call) {
            pool.post(instance, [&, call = std::move(call)] {
                if (std::this_thread::get_id() == caller) offCaller = false;
                call();
            });
        },
        &counter));
    auto proxy = accessor.get();
    ASSERT_TRUE(proxy);
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 200; ++i) futures.push_back(proxy->add(1));
    accessor.withdraw();
    EXPECT_FALSE(accessor.get());
    // every call handed over before the withdrawal finished, one way or the other
    int done = 0, shutDown = 0, invalid = 0;
    for (auto& f : futures) {
        // A zero timeout is enough, because the promise is set before the call is counted out and
        // withdraw() waits for the count to reach zero.
        ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        std::string e = errorOf(f);
        if (e == "(no error)") ++done;
        if (e == "CounterImpl instance has been shut down") ++shutDown;
        if (e == "CounterImpl instance is invalid") ++invalid;
    }
    // A call either ran, found impl_ cleared, or was stopped by the validity test on the pool
    // thread. A sum of 200 shows that no other error occurred.
    EXPECT_EQ(done + shutDown + invalid, 200);
    // Each successful call adds 1, so equality shows that the failed ones never reached the
    // counter.
    EXPECT_EQ(counter.value, done);
    EXPECT_TRUE(offCaller);
    // The local pointer keeps the proxy alive after withdrawal, and now postCall itself throws
    // instead of returning a future.
    EXPECT_THROW(proxy->add(1), std::runtime_error);
    try {
        proxy->add(1);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CounterImpl instance is invalid");
    }
}

TEST(DirectCallProxy, AnExecutorThatRefusesLeavesNoCountBehind) {
    Counter counter;
    CounterProxy proxy([](std::function<void()>) { throw std::runtime_error("Thread pool is shutting down"); },
                       &counter);
    // The count goes from 0 to 1 and back to 0 before the executor's exception gets here;
    // otherwise wait() below would block forever.
    EXPECT_THROW(proxy.add(1), std::runtime_error);
    proxy.invalidate();
    proxy.wait();  // returns: nothing in flight
}

TEST(DirectCallProxyAccessor, TypeTagGuardsTheAddress) {
    DirectCallProxyAccessor<ICounterProxy> accessor;
    using Accessor = DirectCallProxyAccessor<ICounterProxy>;
    EXPECT_EQ(Accessor::fromReference(accessor.address(), Accessor::typeTag()), &accessor);
    // A different tag gives null before the address is cast, as a reference to another interface's
    // accessor would.
    EXPECT_EQ(Accessor::fromReference(accessor.address(), Accessor::typeTag() + 1), nullptr);
    EXPECT_EQ(Accessor::fromReference(0, Accessor::typeTag()), nullptr);
    accessor.withdraw();  // nothing published: nothing happens
}

}  // namespace
}  // namespace agent::serviceinterface::test
