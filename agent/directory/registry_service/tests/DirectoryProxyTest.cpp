/*
 * Drives a directory proxy that turns each call into a task for an executor and answers through a
 * future. Most cases use a hand-run executor, so a test decides exactly when queued calls reach
 * the store; the rest use a thread pool or a bare thread, where blocking and locking matter. The
 * proxy has two shut-off steps with different errors: invalidate() refuses new calls, and
 * invalidateImpl() cuts the proxy off from the store. wait() covers the calls already posted. The
 * proxy is given a plain pointer to the store, so each test keeps the store alive for as long as
 * calls can run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <thread>

#include "StoreSupport.h"
#include "agent/directoryimpl/DirectoryServiceImplProxy.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/ManualExecutor.h"

namespace agent::directoryimpl::test {
namespace {

using core::serviceutils::APIVersion;
using Accessor = serviceinterface::DirectCallProxyAccessor<directoryinterfaces::IDirectoryServiceProxy>;
using namespace std::chrono_literals;

using vy::testing::errorOf;
using vy::testing::ManualExecutor;

class Proxy : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the proxy's share goes first, then the store it
    // points to, then the executor.
    ManualExecutor manual;
    DirectoryServiceImpl store{fresh};
    std::shared_ptr<DirectoryServiceImplProxy> proxy =
        std::make_shared<DirectoryServiceImplProxy>(manual.executor(), &store);
};

TEST_F(Proxy, CallsRunOnTheExecutorAndAnswerWithValuesAndVoid) {
    auto ref = reference("s");
    // Posting only queues the call. The zero-length wait below is a poll, and it times out because
    // nothing runs before runAll().
    auto registered = proxy->registerServiceInstance(ref, {{"m", address(256, 1)}}, {}, APIVersion(1, 0));
    EXPECT_EQ(registered.wait_for(0s), std::future_status::timeout);
    manual.runAll();
    EXPECT_TRUE(registered.get());

    auto updated = proxy->updateServiceInstance(ref.getInstance(), {{"k", "v"}});
    auto removed = proxy->removeServiceInstanceProperties(ref.getInstance(), {"k"});
    auto found = proxy->findServiceInstanceUUIDs("s");
    auto matched = proxy->findServiceInstancesMatchingMetadata("*", {});
    auto stub = proxy->lookupServiceInstance(ref.getInstance(), APIVersion(0));
    Recorder recorder;
    // The first flag asks for a replay of what is already registered. The service was registered
    // earlier, yet the recorder counts one start for it.
    auto listener = proxy->registerForCallbacks(recorder.callback(), true, boost::none, boost::none);
    manual.runAll();
    EXPECT_TRUE(updated.get());
    // The future carries no value, but get() still matters: it would rethrow an error from the
    // store.
    removed.get();
    EXPECT_EQ(found.get(), std::vector<boost::uuids::uuid>{ref.getInstance()});
    EXPECT_EQ(matched.get(), std::vector<boost::uuids::uuid>{ref.getInstance()});
    EXPECT_EQ(stub.get().getMethods().at("m"), address(256, 1));
    auto id = listener.get();
    EXPECT_EQ(recorder.count(true, ref.getInstance()), 1u);

    // The delete is posted ahead of the deregistration, so the listener is still known when the
    // stop is announced and counts it once. The other order would leave that count at 0.
    auto deleted = proxy->deleteServiceInstance(ref.getInstance());
    auto deregistered = proxy->deregisterFromCallbacks(id);
    manual.runAll();
    deleted.get();
    EXPECT_TRUE(deregistered.get());
    EXPECT_EQ(recorder.count(false, ref.getInstance()), 1u);
}

TEST_F(Proxy, StoreErrorsReachTheCallerUnchanged) {
    // An empty generator makes the store throw std::bad_function_call as soon as it needs an id
    // for the new listener. Posting succeeds; the exception travels in the future and comes out of
    // get() with its type kept.
    DirectoryServiceImpl noIds{DirectoryServiceImpl::UUIDGenerator()};
    auto p = std::make_shared<DirectoryServiceImplProxy>(manual.executor(), &noIds);
    auto f = p->registerForCallbacks([](const auto&) {}, false, boost::none, boost::none);
    manual.runAll();
    EXPECT_THROW(f.get(), std::bad_function_call);
}

TEST_F(Proxy, CallsAfterInvalidateAreRefusedAtOnceAndNeverDelayWait) {
    // Invalidating twice must be harmless, since more than one shut-down path may do it.
    proxy->invalidate();
    proxy->invalidate();
    try {
        (void)proxy->findServiceInstanceUUIDs("s");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DirectoryServiceImpl instance is invalid");
    }
    // The refusal is thrown by the call itself before anything is posted, so the executor's queue
    // stays empty.
    EXPECT_EQ(manual.pending(), 0u);
    proxy->wait();  // returns at once: nothing counted
}

// The state is checked again when a queued call runs, not just when it is accepted. A call that
// was accepted first and overtaken by a shut-off therefore fails through its future, and the
// message tells which of the two shut-offs it met.
TEST_F(Proxy, ACallAcceptedBeforeShutOffEndsWithTheErrorOfItsState) {
    auto ref = reference("s");
    auto beforeInvalidate = proxy->registerServiceInstance(ref, {}, {}, APIVersion(1, 0));
    proxy->invalidate();
    manual.runAll();
    EXPECT_EQ(errorOf(beforeInvalidate), "DirectoryServiceImpl instance is invalid");
    EXPECT_TRUE(store.findServiceInstanceUUIDs("s").empty());  // never reached the store

    auto other = std::make_shared<DirectoryServiceImplProxy>(manual.executor(), &store);
    auto beforeShutDown = other->deleteServiceInstance(ref.getInstance());
    // One call is still queued and only this thread could run it, so invalidateImpl() has to
    // return without waiting for queued calls. That is the difference from wait(), which would
    // block here.
    other->invalidateImpl();
    other->invalidateImpl();
    manual.runAll();
    EXPECT_EQ(errorOf(beforeShutDown), "DirectoryServiceImpl instance has been shut down");
}

TEST_F(Proxy, WaitHoldsUntilEveryPostedCallHasRun) {
    proxy->wait();
    auto a = proxy->findServiceInstanceUUIDs("s");
    auto b = proxy->deleteServiceInstance(fresh());
    std::atomic<bool> waited{false};
    // wait() needs a thread of its own, because this thread must stay free to run the two queued
    // calls that it waits for.
    std::thread waiter([&] {
        proxy->wait();
        waited = true;
    });
    EXPECT_EQ(manual.pending(), 2u);
    // Holds however far the waiter has got: neither call can finish before runAll(), so the count
    // of outstanding calls is still 2.
    EXPECT_FALSE(waited);
    manual.runAll();
    waiter.join();
    EXPECT_TRUE(waited);
    a.get();
    b.get();
    proxy->wait();
}

// An executor can fail while it is being handed the task. The error then comes straight out of the
// proxy call, not out of a future, and the call must no longer be counted as outstanding.
TEST_F(Proxy, AnExecutorThatRefusesTheCallGivesItsErrorAndTheCountBack) {
    auto refusing = std::make_shared<DirectoryServiceImplProxy>(
        [](std::function<void()>) { throw std::runtime_error("pool is shutting down"); }, &store);
    EXPECT_THROW((void)refusing->findServiceInstanceUUIDs("s"), std::runtime_error);
    auto empty = std::make_shared<DirectoryServiceImplProxy>(DirectoryServiceImplProxy::Executor(), &store);
    EXPECT_THROW((void)empty->findServiceInstanceUUIDs("s"), std::bad_function_call);
    // Both waits would block for good if a refused call had stayed in the count.
    refusing->wait();
    empty->wait();
}

TEST_F(Proxy, APostedCallKeepsTheProxyAliveAfterItsLastClientLetGo) {
    auto f = proxy->findServiceInstanceUUIDs("s");
    std::weak_ptr<DirectoryServiceImplProxy> watch = proxy;
    // Drops the fixture's share. The queued task holds another one, so the proxy lives until the
    // task has run and been discarded.
    proxy.reset();
    EXPECT_FALSE(watch.expired());
    manual.runAll();
    EXPECT_TRUE(f.get().empty());
    EXPECT_TRUE(watch.expired());
}

TEST(ProxyOnAPool, InvalidateImplWaitsForACallInsideTheStore) {
    foundation::concurrent::threadpool::ThreadPool pool(2, 0);
    DirectoryServiceImpl store{fresh};
    auto proxy = std::make_shared<DirectoryServiceImplProxy>(
        [&pool](std::function<void()> call) { pool.post(std::move(call)); }, &store);
    // The first promise reports that a call has entered the store, the second lets it go on. The
    // future is shared because a listener stored in a std::function must be copyable, which a
    // plain std::future is not.
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    // Registered directly at the store, this listener runs on the pool thread in the middle of the
    // registration and parks it there. Only one service is registered, so set_value() is reached
    // once.
    store.registerForCallbacks(
        [&inside, released](const auto&) {
            inside.set_value();
            released.wait();
        },
        false, boost::none, boost::none);
    auto registered = proxy->registerServiceInstance(reference("s"), {}, {}, APIVersion(1, 0));
    inside.get_future().wait();
    auto shut = std::async(std::launch::async, [&] { proxy->invalidateImpl(); });
    // The registration is still parked inside the store, so invalidateImpl() must not have
    // returned yet.
    EXPECT_EQ(shut.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    shut.get();
    // Polled without waiting: once invalidateImpl() is back, the call it waited for has already
    // delivered its answer.
    EXPECT_EQ(registered.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(registered.get());
}

// The worker that ran a call gives its hold on the store back, even while a
// copy of the posted task lives on in the client's hands: a shared lock is
// released by the thread that took it.
TEST(ProxyOnAThread, TheHoldOnTheStoreEndsWithTheAnswerNotWithTheLastCopyOfTheTask) {
    DirectoryServiceImpl store{fresh};
    std::function<void()> kept;
    std::thread worker;
    auto proxy = std::make_shared<DirectoryServiceImplProxy>(
        [&](std::function<void()> call) {
            // Copies the task before the original is moved into the worker, so one copy outlives
            // the run. The executor is called on the client's thread, so worker is joinable as
            // soon as the proxy call returns.
            kept = call;
            worker = std::thread(std::move(call));
        },
        &store);
    auto found = proxy->findServiceInstanceUUIDs("s");
    worker.join();
    EXPECT_TRUE(found.get().empty());
    auto shut = std::async(std::launch::async, [&] { proxy->invalidateImpl(); });
    EXPECT_EQ(shut.wait_for(10s), std::future_status::ready) << "the hold outlived the answer";
    // The copy is dropped only after the timed check, so that it is still alive while
    // invalidateImpl() has to finish.
    kept = nullptr;
    shut.get();
}

TEST(ProxyAccessor, WithdrawalEmptiesTheAccessorAndACopiedProxyRefusesEveryCall) {
    foundation::concurrent::threadpool::ThreadPool pool(2, 0);
    DirectoryServiceImpl store{fresh};
    Accessor accessor;
    accessor.publish(std::make_shared<DirectoryServiceImplProxy>(
        [&pool](std::function<void()> call) { pool.post(std::move(call)); }, &store));
    // This share keeps the proxy object alive past the withdrawal. The accessor hands out nothing
    // afterwards, but a client that already holds the proxy can still call it and must get an
    // error.
    auto copied = accessor.get();
    ASSERT_TRUE(copied);
    accessor.withdraw();
    EXPECT_FALSE(accessor.get());
    auto id = fresh();
    const std::vector<std::function<void()>> calls = {
        [&] { (void)copied->registerServiceInstance(reference("s"), {}, {}, APIVersion(1, 0)); },
        [&] {
            (void)copied->updateServiceInstance(id, {{"k", "v"}});
        },
        [&] { (void)copied->removeServiceInstanceProperties(id, {"k"}); },
        [&] { (void)copied->deleteServiceInstance(id); },
        [&] { (void)copied->findServiceInstanceUUIDs("s"); },
        [&] { (void)copied->findServiceInstancesMatchingMetadata("s", {}); },
        [&] { (void)copied->lookupServiceInstance(id, APIVersion(0)); },
        [&] { (void)copied->registerForCallbacks([](const auto&) {}, false, boost::none, boost::none); },
        [&] { (void)copied->deregisterFromCallbacks(id); },
    };
    // The trace prints the index of a failing entry, for example 3 for deleteServiceInstance.
    // ADD_FAILURE does not leave the test, so the remaining entries are still tried.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            calls[i]();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "DirectoryServiceImpl instance is invalid");
        }
    }
}

// 16 client threads through one proxy on a pool: registering, updating,
// looking up and deleting; every start and stop reaches each listener once.
TEST(ProxyLoad, SixteenThreadsLoseNoRegistrationAndListenersHearEachChangeOnce) {
    foundation::concurrent::threadpool::ThreadPool pool(4, 0);
    DirectoryServiceImpl store{fresh};
    auto proxy = std::make_shared<DirectoryServiceImplProxy>(
        [&pool](std::function<void()> call) { pool.post(std::move(call)); }, &store);
    Recorder a, b;
    // Waiting for both registrations puts the listeners in place before a client thread starts.
    // The first has no name filter; the second hears only "load" and asks for a replay, which
    // finds nothing yet.
    proxy->registerForCallbacks(a.callback(), false, boost::none, boost::none).get();
    proxy->registerForCallbacks(b.callback(), true, std::string("load"), boost::none).get();
    constexpr int threads = 16, perThread = 40;
    // Each thread writes only to its own inner vector and the outer ones keep their size, so no
    // lock is needed. They are read after the joins.
    std::vector<std::vector<boost::uuids::uuid>> kept(threads), deleted(threads);
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto ref = reference("load");
                EXPECT_TRUE(proxy->registerServiceInstance(ref, {{"m", address(256, 1)}}, {}, APIVersion(1, 0)).get());
                EXPECT_TRUE(proxy->updateServiceInstance(ref.getInstance(), {{"i", std::to_string(i)}}).get());
                EXPECT_EQ(proxy->lookupServiceInstance(ref.getInstance(), APIVersion(0)).get().getMetadata().at("i"),
                          std::to_string(i));
                // Odd rounds delete again, even rounds keep: 20 of each per thread. With 16
                // threads, 16 * 40 / 2 = 320 services remain to be found.
                if (i % 2) {
                    proxy->deleteServiceInstance(ref.getInstance()).get();
                    deleted[t].push_back(ref.getInstance());
                } else {
                    kept[t].push_back(ref.getInstance());
                }
            }
        });
    for (auto& c : clients) c.join();
    auto found = proxy->findServiceInstanceUUIDs("load").get();
    EXPECT_EQ(found.size(), threads * perThread / 2);
    for (int t = 0; t < threads; ++t) {
        for (const auto& id : kept[t]) {
            EXPECT_NE(std::find(found.begin(), found.end(), id), found.end());
            // Exactly 1 rules out both a lost and a repeated notification.
            EXPECT_EQ(a.count(true, id), 1u);
            EXPECT_EQ(b.count(true, id), 1u);
            EXPECT_EQ(a.count(false, id), 0u);
        }
        for (const auto& id : deleted[t]) {
            EXPECT_EQ(a.count(true, id), 1u);
            EXPECT_EQ(a.count(false, id), 1u);
            EXPECT_EQ(b.count(false, id), 1u);
        }
    }
    // Shut-off in order: refuse new calls, cut the store off, then wait for what was posted. It
    // all happens while the pool and the store still exist.
    auto owner = std::move(proxy);
    owner->invalidate();
    owner->invalidateImpl();
    owner->wait();
}

}  // namespace
}  // namespace agent::directoryimpl::test
