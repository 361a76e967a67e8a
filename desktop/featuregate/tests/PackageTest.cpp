/*
 * Drives a BundleFctrlPkg against a fake bundle and checks when it starts and stops that bundle.
 * Control changes reach the package through feature notifications, and its work runs as tasks on a
 * two-thread work service. A test therefore changes a control, calls settle() and then reads the
 * verdict, the counters and the log lines. The destruction test instead blocks both threads, to
 * fix the order in which the package dies and its tasks run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "BundleFctrlPkg.h"

namespace cppms {
namespace {

using cppmicroservices::Bundle;
using foundation::feature::testing::setFeature;
using foundation::feature::testing::waitForNotifications;

// Stands in for the framework's bundle: counts the package's starts and stops.
struct FakeBundle : BundleObject {
    // Bundle() is an invalid handle; start, stop and getState are overridden so that calls to them
    // do not reach it.
    FakeBundle() : BundleObject(Bundle()) {}
    void start() override {
        state = Bundle::STATE_ACTIVE;
        ++starts;
    }
    void stop() override {
        state = Bundle::STATE_RESOLVED;
        ++stops;
    }
    Bundle::State getState() override { return state; }
    // Atomic because work-service threads write these while the test thread reads them.
    std::atomic<Bundle::State> state{Bundle::STATE_INSTALLED};
    std::atomic<int> starts{0}, stops{0};
};

class PackageTest : public ::testing::Test {
protected:
    std::shared_ptr<BundleFctrlPkg> make(std::vector<std::string> bundleLevel, std::vector<std::string> componentLevel,
                                         bool autostart = true) {
        return std::make_shared<BundleFctrlPkg>(
            bundle, "pkg", bundleLevel, componentLevel, aws,
            [this](const std::string& line) {
                // Runs on whichever thread logs, so lines is guarded; tests take the same mutex to
                // read it.
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(line);
            },
            autostart);
    }
    // Every callback delivered and every task posted so far finished: the
    // pool's threads all meet in one barrier task each.
    void settle() {
        // Delivered callbacks may post tasks, so they have to finish before the barriers are
        // queued.
        waitForNotifications();
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
        std::vector<std::future<void>> done;
        for (int i = 0; i < kThreads; ++i) {
            std::packaged_task<void()> barrier([&] {
                std::unique_lock<std::mutex> lock(m);
                ++arrived;
                cv.notify_all();
                // The first task to arrive keeps its thread here until the other thread takes the
                // second one, which it can do only after finishing what it was running.
                cv.wait(lock, [&] { return arrived == kThreads; });
            });
            done.push_back(barrier.get_future());
            aws->post(std::move(barrier));
        }
        // The barriers refer to locals of this function, so they must finish before it returns.
        for (auto& f : done) f.get();
        waitForNotifications();
    }
    static constexpr int kThreads = 2;
    std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws = cppmicroservices::async::makeAsyncWorkService(kThreads);
    std::shared_ptr<FakeBundle> bundle = std::make_shared<FakeBundle>();
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(PackageTest, ABundleLevelControlStartsAndStopsTheBundleAsItIsReported) {
    setFeature("FgPkgA", false);
    auto pkg = make({"FgPkgA"}, {});
    EXPECT_FALSE(pkg->isEnabled());
    settle();
    EXPECT_FALSE(pkg->isEnabled());
    EXPECT_EQ(bundle->starts, 0);
    setFeature("FgPkgA", true);
    settle();
    EXPECT_TRUE(pkg->isEnabled());
    EXPECT_EQ(bundle->starts, 1);
    setFeature("FgPkgA", true);  // a repeated report posts nothing
    settle();
    EXPECT_EQ(bundle->starts, 1);
    setFeature("FgPkgA", false);
    settle();
    EXPECT_FALSE(pkg->isEnabled());
    EXPECT_EQ(bundle->stops, 1);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"Bundle with bundle-level-fctrls: pkg started by its manager",
                                               "Bundle with bundle-level-fctrls: pkg stopped by its manager"}));
}

TEST_F(PackageTest, VerdictsFollowTheTables) {
    // An entry with ~ holds while its control is off. Bundle-level entries must all hold,
    // component ones need one, and both lists must pass. With FgV9 on, the later ~FgV9 is ignored,
    // so the verdict is true. With FgV10 on, the bundle-level entry holds but ~FgV10 in the
    // component list fails, so it is false. Empty names, with or without ~, declare nothing.
    struct Case {
        const char* name;
        std::vector<std::string> bundleLevel, componentLevel;
        std::vector<std::pair<std::string, bool>> reports;
        bool enabled;
    } cases[] = {
        {"inverted holds while off", {"~FgV1"}, {}, {{"FgV1", false}}, true},
        {"inverted fails when on", {"~FgV2"}, {}, {{"FgV2", true}}, false},
        {"any component", {}, {"FgV3", "FgV4"}, {{"FgV3", false}, {"FgV4", true}}, true},
        {"no component", {}, {"FgV5", "FgV6"}, {{"FgV5", false}, {"FgV6", false}}, false},
        {"every bundle-level one", {"FgV7", "FgV8"}, {}, {{"FgV7", true}, {"FgV8", false}}, false},
        {"first mention wins", {"FgV9", "~FgV9"}, {}, {{"FgV9", true}}, true},
        {"both lists, one report", {"FgV10"}, {"~FgV10"}, {{"FgV10", true}}, false},
        {"unknown and inverted holds", {"~FgNeverDefinedV"}, {}, {}, true},
        {"unknown never holds", {"FgNeverDefinedV"}, {}, {}, false},
        {"nothing declared", {"", "~"}, {"~"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [control, on] : c.reports) setFeature(control, on);
        auto pkg = make(c.bundleLevel, c.componentLevel);
        settle();
        EXPECT_EQ(pkg->isEnabled(), c.enabled);
    }
}

TEST_F(PackageTest, ComponentListsNeedOneAndAutostartOffOnlyStops) {
    setFeature("FgC1", false);
    setFeature("FgC2", false);
    auto pkg = make({}, {"FgC1", "FgC2"}, false);
    settle();
    EXPECT_FALSE(pkg->isEnabled());
    setFeature("FgC2", true);
    settle();
    EXPECT_TRUE(pkg->isEnabled());
    EXPECT_EQ(bundle->starts, 0);  // autostart false
    // The package did not start the bundle, so the test marks it active to give the later stop
    // something to act on.
    bundle->state = Bundle::STATE_ACTIVE;
    // FgC1 goes on before FgC2 goes off, so one control is on throughout and no stop is due.
    setFeature("FgC1", true);
    setFeature("FgC2", false);
    settle();
    EXPECT_TRUE(pkg->isEnabled());
    EXPECT_EQ(bundle->stops, 0);
    setFeature("FgC1", false);
    settle();
    EXPECT_FALSE(pkg->isEnabled());
    EXPECT_EQ(bundle->stops, 1);
}

TEST_F(PackageTest, NothingDeclaredStartsAtConstruction) {
    auto pkg = make({"~"}, {""});
    settle();
    EXPECT_TRUE(pkg->isEnabled());
    EXPECT_EQ(bundle->starts, 1);
}

TEST_F(PackageTest, APackageDestroyedWhileItsTasksWaitIsNeverCalledByThem) {
    setFeature("FgDestroyed", true);
    std::promise<void> created, release;
    std::shared_ptr<BundleFctrlPkg> pkg;
    // The first thread drops the package while its registration waits behind
    // the second; destruction on a work-service thread does not wait for it.
    std::packaged_task<void()> destroyer([&, made = created.get_future().share()] {
        // pkg is assigned on the test thread; resetting it earlier would race with that assignment
        // and leave the package alive.
        made.wait();
        pkg.reset();
    });
    // Together with the destroyer this fills both threads, so the registration cannot run until
    // the package is gone.
    std::packaged_task<void()> blocker([released = release.get_future().share()] { released.wait(); });
    auto destroyed = destroyer.get_future();
    aws->post(std::move(destroyer));
    aws->post(std::move(blocker));
    pkg = make({"FgDestroyed"}, {});
    created.set_value();
    destroyed.get();
    release.set_value();
    setFeature("FgDestroyed", false);
    settle();
    EXPECT_EQ(bundle->starts + bundle->stops, 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace cppms
