// Run in a fresh process by the gate's tests: the environment switch is read
// once per process. Prints how many gated bundles a find shows and how many
// service-level records exist.
#include <cstdio>
#include <cstdlib>

#include <foundation/feature/FeatureFlags.h>

#include "GateFixture.h"

int main() {
    foundation::feature::testing::setFeature("FgProbeService", true);
    cppms::test::GateWorld world;
    world.install(1, R"({"bundle": ["FgProbeMissing"], "service": ["FgProbeService"]})");
    // With gating off no record ever comes; nothing to wait for.
    const char* off = std::getenv("qv_fctrl_aware_micro_services_off");
    if (off && *off) {
        std::printf("visible=%zu records=%zu\n", world.visible().size(), world.admin->ListConfigurations().size());
        return 0;
    }
    const bool recorded = world.log->WaitFor(
        [](const auto& records) {
            for (auto& r : records)
                if (r.message.find("enabled=true") != std::string::npos) return true;
            return false;
        },
        std::chrono::seconds(10));
    (void)recorded;
    std::printf("visible=%zu records=%zu\n", world.visible().size(), world.admin->ListConfigurations().size());
    return 0;
}
