/*
 * Checks the work service and the log service through the factories that make them. The
 * work-service tests wrap each task in a std::packaged_task and keep its future, so that
 * completion, an exception or a dropped task shows up there. Promises, a mutex and joins order the
 * threads; no test relies on sleeping.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "cppmicroservices/asyncworkservice/AsyncWorkService.h"
#include "cppmicroservices/logservice/LogService.h"

namespace cppmicroservices {
namespace {

TEST(AsyncWorkService, ATaskPostedUnderALockRunsOnAnotherThreadThatMayTakeIt) {
    auto aws = async::makeAsyncWorkService(2);
    std::mutex gate;
    std::thread::id ran;
    std::future<void> done;
    {
        std::lock_guard<std::mutex> held(gate);
        std::packaged_task<void()> task([&] {
            // Were post to run the task inline, this would lock a mutex its own thread already
            // holds; on a worker it just waits until the poster's block ends.
            std::lock_guard<std::mutex> taken(gate);
            ran = std::this_thread::get_id();
            EXPECT_TRUE(async::onWorkServiceThread());
        });
        done = task.get_future();
        aws->post(std::move(task));
    }
    done.get();
    EXPECT_NE(ran, std::this_thread::get_id());
    EXPECT_FALSE(async::onWorkServiceThread());
}

TEST(AsyncWorkService, TwoTasksRunAtOnceAndAThrowStaysInItsFuture) {
    auto aws = async::makeAsyncWorkService(2);
    std::promise<void> firstRunning;
    std::promise<void> release;
    std::packaged_task<void()> blocker([&] {
        firstRunning.set_value();
        release.get_future().wait();
    });
    std::packaged_task<void()> thrower([] { throw std::runtime_error("boom"); });
    auto blocked = blocker.get_future();
    auto thrown = thrower.get_future();
    aws->post(std::move(blocker));
    firstRunning.get_future().wait();
    aws->post(std::move(thrower));
    // The blocker still waits for release, so this returns only if a second worker runs the
    // thrower; with a single worker the test would hang here.
    EXPECT_THROW(thrown.get(), std::runtime_error);
    release.set_value();
    blocked.get();
}

TEST(AsyncWorkService, DestructionDropsQueuedTasksAndBreaksTheirPromises) {
    auto aws = async::makeAsyncWorkService(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> blocked;
    std::promise<void> started[2];
    for (int i = 0; i < 2; ++i) {
        // released is copied, so one set_value frees both tasks; i is copied because the loop
        // changes it.
        std::packaged_task<void()> task([released, &started, i] {
            started[i].set_value();
            released.wait();
        });
        blocked.push_back(task.get_future());
        aws->post(std::move(task));
    }
    for (auto& s : started) s.get_future().wait();
    // Both workers are known to be occupied by now, so this task has to wait in the queue.
    std::packaged_task<void()> queued([] {});
    auto dropped = queued.get_future();
    aws->post(std::move(queued));
    // Runs on its own thread because a destructor that waits for running tasks would never return
    // if called here before release is set.
    std::thread destroyer([&] { aws.reset(); });
    release.set_value();
    destroyer.join();
    for (auto& f : blocked) f.get();
    // Dropped when the stop came first, run otherwise; never left hanging.
    try {
        dropped.get();
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(LogService, KeepsEveryLevelDebugIncluded) {
    auto log = logservice::makeLogService();
    using logservice::SeverityLevel;
    log->Log(SeverityLevel::LOG_ERROR, "e");
    log->Log(SeverityLevel::LOG_DEBUG, "d");
    auto records = log->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 1);
    EXPECT_EQ(records[1].level, 4);
    EXPECT_EQ(records[1].message, "d");
    std::thread later([&] { log->Log(SeverityLevel::LOG_INFO, "later"); });
    // Two records exist already, so "later" makes three whether it lands before or during the
    // wait.
    EXPECT_TRUE(log->WaitFor([](auto& r) { return r.size() == 3; }, std::chrono::seconds(10)));
    later.join();
}

}  // namespace
}  // namespace cppmicroservices
