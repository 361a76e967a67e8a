/*
 * Runs function objects through a CmdDistributor and checks what comes back: values, exceptions,
 * order, and the name of the thread that did the work. The engine tests go through a helper that
 * wraps a function in a request and enqueues it, and mostly through a second one that bounds the
 * wait, so a stuck engine fails the test instead of hanging it. The later cases leave the engine
 * thread out and drive the promise delegate by hand, where an outcome set before the claim stays
 * hidden until the claim. The last case covers arguments and calls that are refused.
 */
#include "cmddistributor/FcnCmdRequest.h"

#include <atomic>
#include <boost/weak_ptr.hpp>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "addons/registry/AddOnPackageMetadataProvider.h"
#include "vy/testing/Process.h"

using cmddistributor::CmdDistributor;
using cmddistributor::FcnCmdRequest;
using cmddistributor::PromiseDelegateT;
using cmddistributor::RunOptions;
using cmddistributor::RuntimeException;
using testing::HasSubstr;

namespace {

constexpr auto kWait = boost::chrono::seconds(10);

// Reads the kernel's per-thread comm file, so it has to run on the thread being asked about. Linux
// keeps at most 15 characters of a name there; "QelEngine" has 9 and comes back whole.
std::string threadName() {
    std::ifstream comm("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

template <class T>
qel::Future<T> post(const boost::shared_ptr<CmdDistributor>& distributor, boost::function<T()> fn, int mode = 1) {
    // One sink serves for both output and errors, since these tests never look at what a task
    // prints.
    auto sinks = boost::make_shared<hxutil::io::HXSink>();
    auto request = boost::make_shared<FcnCmdRequest<T>>(sinks, sinks, std::move(fn), "AddOnsRegistry");
    // The same id goes into the task reference and into the queue, which ties the reference held
    // by the future to this very request.
    const auto id = qel::detail::createID();
    auto reference = boost::make_shared<qel::detail::CmdDistributorTaskReference>(distributor, id);
    return qel::Future<T>(distributor->enqueueWithFuture(request, RunOptions(mode, boost::none), id), reference);
}

template <class T>
T getWithin(qel::Future<T>& f) {
    // Throws on a timeout instead of falling through to get(), which would block without limit.
    if (f.wait_for(kWait) != boost::future_status::ready) throw std::runtime_error("engine did not answer in time");
    return f.get();
}

class EngineThread : public testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test using it starts with its own
    // distributor.
    boost::shared_ptr<CmdDistributor> distributor_ = boost::make_shared<CmdDistributor>("QelEngine");
};

TEST_F(EngineThread, ValueAndExceptionReachTheWaitingCallerFromTheNamedEngineThread) {
    auto name = post<std::string>(distributor_, [] { return threadName(); });
    EXPECT_EQ(getWithin(name), "QelEngine");
    // Type, text and status must all survive the crossing between threads: the handler below
    // catches RuntimeException itself and reads 7 back.
    auto failing = post<bool>(distributor_, []() -> bool { throw RuntimeException(7, "engine said no"); });
    try {
        getWithin(failing);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "engine said no");
        EXPECT_EQ(e.getExecutionStatus(), 7);
    }
    // An exception type foreign to the distributor must also arrive as itself.
    auto custom = post<bool>(distributor_, []() -> bool { throw addons::AddOnsRegistryException("own type"); });
    EXPECT_THROW(getWithin(custom), addons::AddOnsRegistryException);
}

TEST_F(EngineThread, RequestsRunInTheOrderPostedAndTheReferenceIsSignalled) {
    // The tasks append without a lock. That works because they all run on the one engine thread,
    // and this thread reads the vector only after it has collected all 20 answers.
    std::vector<int> order;
    std::vector<qel::Future<int>> futures;
    for (int i = 0; i < 20; ++i)
        futures.push_back(post<int>(
            distributor_,
            [&order, i] {
                order.push_back(i);
                return i;
            },
            0));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(getWithin(futures[i]), i);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
    // The reference has a shared state of its own beside the future's value, so the test waits for
    // it before reading the flag and the status.
    auto& state = *futures.back().taskReference()->sharedState();
    state.wait();
    EXPECT_TRUE(state.flag);
    EXPECT_EQ(futures.back().taskReference()->status(), 0);
}

TEST_F(EngineThread, ManyThreadsPostingAtOnceEachGetTheirOwnAnswer) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // With i below 50 the numbers of two posters can't meet: request 7 of poster 3 is
                // 3007, and no other request gives that. A mixed-up answer therefore always shows.
                const int mine = t * 1000 + i;
                auto f = post<int>(distributor_, [mine] { return mine; });
                if (getWithin(f) != mine) ++wrong;
            }
        });
    for (auto& p : posters) p.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 posters times 50 requests, counted on a distributor that has run nothing else.
    EXPECT_EQ(distributor_->requestsRun(), 400u);
}

TEST(EngineThreadNesting, ARequestPostedAndAwaitedOnTheEngineThreadCompletes) {
    // In a child: a deadlock would otherwise keep the engine thread, and the
    // test, waiting for ever.
    auto result = vy::testing::runInChild(
        [] {
            // Made inside the child, so that the engine thread belongs to that process.
            auto distributor = boost::make_shared<CmdDistributor>("QelEngine");
            // The task holds the distributor weakly: a task that kept the last
            // reference would end the distributor on its own engine thread.
            boost::weak_ptr<CmdDistributor> weak = distributor;
            auto outer = post<int>(distributor, [weak] {
                // This runs on the engine thread, and the get() below blocks that same thread. The
                // inner request can finish only if it doesn't wait behind the outer one; then 41 +
                // 1 gives the 42 checked below.
                auto inner = post<int>(weak.lock(), [] { return 41; });
                return inner.get() + 1;
            });
            if (outer.wait_for(kWait) != boost::future_status::ready) {
                fprintf(stderr, "the outer request did not finish\n");
                // Leaves without running destructors, which might otherwise wait for the stuck
                // engine thread. The 10 second wait ends well inside the child's 20 second limit,
                // so the message still gets out.
                _exit(1);
            }
            return outer.get() == 42 ? 0 : 1;
        },
        vy::testing::ProcessOptions{{}, {}, false, {}, std::chrono::seconds(20)});
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err << (result.timedOut ? " (timed out)" : "");
}

TEST_F(EngineThread, PackageAddOnListRunsOnTheEngineThread) {
    auto f = post<std::vector<addons::AddOnManagementMetadata>>(distributor_, [] {
        return addons::registry::addOnPackageMetadataProvider::getInstalledAddOnPackageMetadatas();
    });
    EXPECT_TRUE(getWithin(f).empty());
}

TEST(EngineInstance, NoEngineAndNoDistributor) {
    EXPECT_EQ(qel::Factory::getCurrentLocalQEL(0), nullptr);
    // An engine built without a distributor still hands out an output sink, while its distributor
    // is null.
    qel::Factory::setCurrentLocalQEL(std::make_shared<qel::QEL>());
    auto engine = qel::Factory::getCurrentLocalQEL(0);
    ASSERT_NE(engine, nullptr);
    auto parts = qel::detail::getCmdDistributorAndSinks(engine, RunOptions(1, boost::none));
    EXPECT_EQ(parts.distributor, nullptr);
    EXPECT_NE(parts.outputSink, nullptr);
    auto f = cmddistributor::futureWithoutCmdDistributor<bool>();
    try {
        f.get();
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.what(), "No CmdDistributor available");
        EXPECT_EQ(e.getExecutionStatus(), 2);
    }
    // The current engine is process-wide, so it is cleared for the tests that follow.
    qel::Factory::setCurrentLocalQEL(nullptr);
    EXPECT_NE(qel::detail::createID(), qel::detail::createID());
}

TEST(PromiseDelegate, AResultSetBeforeTheClaimIsDeliveredByTheClaim) {
    PromiseDelegateT<int> delegate;
    auto future = delegate.get_future();
    boost::function<int()> five = [] { return 5; };
    auto value = cmddistributor::PackagedTaskIIP::invokeFunc(five);
    // False means that nothing was delivered yet: the result is kept, and its status 3 is what the
    // claim returns. A second claim has nothing left to deliver and returns 0.
    EXPECT_FALSE(delegate.setResult(std::make_unique<cmddistributor::PackagedTaskResult>(boost::any(value), 3)));
    EXPECT_FALSE(future.is_ready());
    EXPECT_EQ(delegate.claim(), 3);
    EXPECT_EQ(future.get(), 5);
    EXPECT_TRUE(delegate.isPromiseDone());
    EXPECT_EQ(delegate.claim(), 0);
}

TEST(PromiseDelegate, AnExceptionSetBeforeTheClaimIsDeliveredByIt) {
    PromiseDelegateT<int> delegate;
    auto future = delegate.get_future();
    EXPECT_FALSE(delegate.setException(boost::copy_exception(RuntimeException(4, "late"))));
    // The claim returns the execution status carried by the stored exception.
    EXPECT_EQ(delegate.claim(), 4);
    EXPECT_THROW(future.get(), RuntimeException);
}

TEST(PromiseDelegate, AfterTheClaimOutcomesAreDeliveredAtOnce) {
    PromiseDelegateT<int> delegate;
    auto future = delegate.get_future();
    EXPECT_EQ(delegate.claim(), 0);
    EXPECT_TRUE(delegate.setResult(std::make_unique<cmddistributor::IIPResult>()));
    // The plain result object holds no value to convert, so the cast of the result fails. Below, a
    // result does hold a value, but a string where int is wanted, and the failure comes from the
    // any cast instead.
    EXPECT_THROW(future.get(), std::bad_cast);

    PromiseDelegateT<int> wrongType;
    auto wrongFuture = wrongType.get_future();
    wrongType.claim();
    boost::function<std::string()> x = [] { return std::string("x"); };
    auto text = cmddistributor::PackagedTaskIIP::invokeFunc(x);
    wrongType.setResult(std::make_unique<cmddistributor::PackagedTaskResult>(boost::any(text)));
    EXPECT_THROW(wrongFuture.get(), boost::bad_any_cast);
}

TEST(PromiseDelegate, GivingUpThePromiseReleasesAWaiter) {
    PromiseDelegateT<int> delegate;
    auto future = delegate.get_future();
    // The waiter may reach get() before or after the promise is given up; the expectation holds in
    // both orders.
    std::thread waiter([&] { EXPECT_THROW(future.get(), boost::broken_promise); });
    delegate.giveUpPromise();
    waiter.join();
    EXPECT_TRUE(delegate.isPromiseDone());
}

TEST(EngineRequests, EmptyFunctionObjectsAndContinuationsAreRefused) {
    auto sink = boost::make_shared<hxutil::io::HXSink>();
    EXPECT_THAT(
        [&] { FcnCmdRequest<bool>(sink, sink, boost::function<bool()>(), "AddOnsRegistry"); },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("cannot invoke empty boost::function<bool ()>")));
    EXPECT_THAT([&] { cmddistributor::PackagedTaskIIP(std::function<bool()>(), sink, sink, "packaged_task", "f"); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("func cannot be empty.")));
    auto f = cmddistributor::futureWithoutCmdDistributor<int>();
    EXPECT_THAT([&] { f.then([](auto) {}); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("then is unsupported")));
    cmddistributor::PackagedTaskIIP task(boost::function<bool()>([] { return true; }), sink, sink, "packaged_task",
                                         "f");
    // The function was passed in as a boost::function, yet the reported type is spelled as
    // std::function.
    EXPECT_EQ(task.typeString(), "std::function<bool ()>");
    EXPECT_EQ(task.getName(), "packaged_task");
    EXPECT_EQ(task.getStreamID(), -2);
}

}  // namespace
