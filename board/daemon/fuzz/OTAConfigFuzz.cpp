// The update-server client's configuration file with arbitrary content; the
// key file named in it may not exist.
#include <cstddef>
#include <cstdint>

#include "OTAClient.h"
#include "vy/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vy::daemon::OTAClientConfig config(vy::testing::writeFuzzInput("hawkbit_client_config.json", data, size));
    (void)config;
    return 0;
}
