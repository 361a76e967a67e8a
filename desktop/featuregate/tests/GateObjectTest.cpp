/*
 * Tests a FeatureGate constructed directly on the fixture's admin, work service and log, with
 * Activate and Deactivate called by hand. One gated and one plain bundle are installed, and
 * filtered() shows which names a gate leaves in a bundle list. The first test checks that
 * filtering applies between activation and deactivation. The second holds up the work-service
 * threads so that the gate dies while its registrations are still queued, then checks that they
 * neither log nor write configurations.
 */
#include <gtest/gtest.h>

#include "FeatureGate.h"
#include <foundation/feature/FeatureFlags.h>

#include "GateFixture.h"

namespace cppms::test {
namespace {

using cppmicroservices::Bundle;

// The gate as an object, outside the component runtime.
class GateObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        gated = world.install(20, R"({"bundle": ["FgNeverDefinedGate"], "service": ["FgObjectService"]})");
        plain = world.install(21, "");
    }
    std::vector<std::string> filtered(FeatureGate& gate) {
        // A fresh list per call, since filterBundles removes entries in place.
        std::vector<Bundle> bundles{gated, plain};
        gate.filterBundles(bundles);
        std::vector<std::string> names;
        for (auto& b : bundles) names.push_back(b.GetSymbolicName());
        return names;
    }
    GateWorld world{false};
    Bundle gated, plain;
};

TEST_F(GateObjectTest, NothingIsFilteredBeforeActivationOrAfterDeactivation) {
    FeatureGate gate(world.admin, world.aws, world.log);
    EXPECT_EQ(filtered(gate), (std::vector<std::string>{"fgbundle_20", "fgbundle_21"}));
    EXPECT_TRUE(world.log->Records().empty());
    gate.Activate(nullptr);
    EXPECT_EQ(filtered(gate), std::vector<std::string>{"fgbundle_21"});
    gate.Deactivate(nullptr);
    EXPECT_EQ(filtered(gate), (std::vector<std::string>{"fgbundle_20", "fgbundle_21"}));
}

TEST_F(GateObjectTest, AGateDestroyedWhileItsTasksAreQueuedIsNeverCalledByThem) {
    foundation::feature::testing::setFeature("FgObjectService", true);
    std::promise<void> created, release;
    std::unique_ptr<FeatureGate> gate;
    // One work-service thread drops the gate while its registrations wait
    // behind the other three.
    std::packaged_task<void()> destroyer([&, made = created.get_future().share()] {
        // Resetting before the test has assigned and used the gate would race with it.
        made.wait();
        gate.reset();
    });
    auto destroyed = destroyer.get_future();
    world.aws->post(std::move(destroyer));
    std::shared_future<void> released = release.get_future().share();
    // With the destroyer these occupy four threads, so registrations posted by Activate have to
    // wait.
    for (int i = 0; i < 3; ++i) world.aws->post(std::packaged_task<void()>([released] { released.wait(); }));
    gate = std::make_unique<FeatureGate>(world.admin, world.aws, world.log);
    gate->Activate(nullptr);
    EXPECT_EQ(filtered(*gate), std::vector<std::string>{"fgbundle_21"});
    // Taken after Activate and the filtering, which may log; growth beyond this count would come
    // from work that outlived the gate.
    const auto before = world.log->Records().size();
    created.set_value();
    destroyed.get();
    release.set_value();
    foundation::feature::testing::setFeature("FgObjectService", false);
    foundation::feature::testing::waitForNotifications();
    world.aws.reset();  // the queued registrations have run (or were dropped)
    foundation::feature::testing::waitForNotifications();
    EXPECT_EQ(world.log->Records().size(), before);
    EXPECT_TRUE(world.admin->ListConfigurations().empty());
}

}  // namespace
}  // namespace cppms::test
