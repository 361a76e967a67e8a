/*
 * Checks the hooks that can hide bundles from lookups and keep bundle events from listeners. The
 * fixture registers one recording object as both kinds of hook, and the tests steer it through its
 * fields between calls. Two tests add a work service to see on which thread hooks, listeners and
 * posted tasks run, since holding a lock in a callback depends on that.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "cppmicroservices/Framework.h"
#include "cppmicroservices/asyncworkservice/AsyncWorkService.h"

namespace cppmicroservices {
namespace {

// Hides the bundles named in `hidden` from finds; optionally clears every
// event's receivers. Records the threads it ran on.
struct Hooks : BundleFindHook, BundleEventHook {
    void Find(const BundleContext&, ShrinkableVector<Bundle>& bundles) override {
        std::lock_guard<std::mutex> lock(mutex);
        findThreads.push_back(std::this_thread::get_id());
        // erase returns the position after the removed bundle, so the iterator moves on by itself
        // only when a bundle is kept. The order of the kept ones does not change.
        for (auto it = bundles.begin(); it != bundles.end();)
            it = hidden.count(it->GetSymbolicName()) ? bundles.erase(it) : it + 1;
    }
    void Event(const BundleEvent& event, ShrinkableVector<BundleContext>& contexts) override {
        std::lock_guard<std::mutex> lock(mutex);
        eventThreads.push_back(std::this_thread::get_id());
        if (clearType == event.GetType()) contexts.clear();
    }
    // Guards the recorded thread ids, because Find and Event run on whichever thread caused them.
    // The tests set hidden and clearType without it, at points where no worker is running.
    std::mutex mutex;
    std::set<std::string> hidden;
    int clearType = 0;
    std::vector<std::thread::id> findThreads, eventThreads;
};

class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        framework.Start();
        // Both interfaces share one registration, so a single Unregister takes away both hooks.
        registration = context.RegisterService<BundleFindHook, BundleEventHook>(hooks);
    }
    void TearDown() override { framework.Stop(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& b : context.GetBundles()) out.push_back(b.GetSymbolicName());
        return out;
    }
    Framework framework = FrameworkFactory().NewFramework();
    BundleContext context = framework.GetBundleContext();
    std::shared_ptr<Hooks> hooks = std::make_shared<Hooks>();
    ServiceRegistrationBase registration;
};

TEST_F(HookTest, AFindHookRemovesABundleAndTheOthersKeepTheirOrder) {
    auto greeter = context.InstallBundles(GREETER_BUNDLE).at(0);
    context.InstallBundles(FAILING_STOP_BUNDLE);
    context.InstallBundles(COMPONENTS_BUNDLE);
    EXPECT_EQ(names(), (std::vector<std::string>{"system_bundle", "vy_test_greeter", "vy_test_failing_stop",
                                                 "vy_test_components"}));
    hooks->hidden = {"vy_test_failing_stop"};
    EXPECT_EQ(names(), (std::vector<std::string>{"system_bundle", "vy_test_greeter", "vy_test_components"}));
    // This replaces the previous set, so the failing-stop bundle is visible again and the greeter
    // is hidden.
    hooks->hidden = {"vy_test_greeter"};
    // Lookup by id passes through the find hooks too, so a hidden bundle comes back as an invalid
    // handle. Id 0 is the system bundle, which is not hidden here.
    EXPECT_FALSE(context.GetBundle(greeter.GetBundleId()));
    EXPECT_TRUE(context.GetBundle(0));
    registration.Unregister();
    // The bundle was only hidden, never uninstalled; without the hook the same one is found again.
    EXPECT_EQ(context.GetBundle(greeter.GetBundleId()), greeter);
}

TEST_F(HookTest, AnEventHookThatClearsTheReceiversKeepsTheListenerFromHearingIt) {
    std::vector<int> heard;
    context.AddBundleListener([&](const BundleEvent& e) { heard.push_back(e.GetType()); });
    hooks->clearType = BundleEvent::BUNDLE_INSTALLED;
    auto bundle = context.InstallBundles(GREETER_BUNDLE).at(0);
    bundle.Start();
    bundle.Stop();
    // Only the installed event is missing, because the hook clears the receivers for that one type
    // and leaves the others alone.
    EXPECT_EQ(heard, (std::vector<int>{BundleEvent::BUNDLE_STARTING, BundleEvent::BUNDLE_STARTED,
                                       BundleEvent::BUNDLE_STOPPING, BundleEvent::BUNDLE_STOPPED}));
}

TEST_F(HookTest, HooksRunOnTheWorkServiceThreadThatStartsTheBundle) {
    auto bundle = context.InstallBundles(GREETER_BUNDLE).at(0);
    auto aws = async::makeAsyncWorkService(2);
    std::thread::id worker;
    std::packaged_task<void()> task([&] {
        worker = std::this_thread::get_id();
        bundle.Start();
        context.GetBundles();
    });
    // The future must be taken before the task is moved into post.
    auto done = task.get_future();
    aws->post(std::move(task));
    // Waits for the worker and rethrows anything Start threw. It also makes the worker's writes
    // visible here, so worker can be read without a lock.
    done.get();
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
    std::lock_guard<std::mutex> lock(hooks->mutex);
    ASSERT_FALSE(hooks->eventThreads.empty());
    EXPECT_EQ(hooks->eventThreads.back(), worker);
    // GetBundles was the worker's last call, so the newest find entry must carry its id.
    EXPECT_EQ(hooks->findThreads.back(), worker);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST_F(HookTest, ATaskPostedFromAListenerHoldingALockRunsOnAnotherThread) {
    auto aws = async::makeAsyncWorkService(2);
    std::mutex lock;
    std::thread::id listenerThread, taskThread;
    std::future<void> done;
    context.AddBundleListener([&](const BundleEvent& e) {
        // Leaves before taking the lock for events other than the install that the test is about.
        if (e.GetType() != BundleEvent::BUNDLE_INSTALLED) return;
        std::lock_guard<std::mutex> held(lock);
        listenerThread = std::this_thread::get_id();
        std::packaged_task<void()> task([&] {
            // The listener still holds this mutex when it posts the task. std::mutex is not
            // recursive, so post must not run the task inline: it has to go to another thread,
            // where it waits until the listener returns.
            std::lock_guard<std::mutex> taken(lock);
            taskThread = std::this_thread::get_id();
        });
        done = task.get_future();
        aws->post(std::move(task));
    });
    context.InstallBundles(GREETER_BUNDLE);
    done.get();
    // Listeners are called on the thread that made the change, here the one that called
    // InstallBundles.
    EXPECT_EQ(listenerThread, std::this_thread::get_id());
    EXPECT_NE(taskThread, listenerThread);
}

TEST_F(HookTest, AThrowingHookIsSkipped) {
    struct Throws : BundleFindHook {
        void Find(const BundleContext&, ShrinkableVector<Bundle>&) override { throw BadAnyCastException("any_cast"); }
    };
    context.RegisterService<BundleFindHook>(std::make_shared<Throws>());
    // The system bundle is the only one installed, so an empty list shows that the fixture's hook
    // still took effect although the other one threw.
    hooks->hidden = {"system_bundle"};
    EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace cppmicroservices
