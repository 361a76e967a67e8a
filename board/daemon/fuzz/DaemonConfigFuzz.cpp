// The daemon's channel configuration file with arbitrary content.
#include <cstddef>
#include <cstdint>

#include "Configuration.h"
#include "vy/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vy::daemon::BoardDeployDaemonConfiguration configuration(
        vy::testing::writeFuzzInput("ContainerConfig.json", data, size));
    (void)configuration;
    return 0;
}
