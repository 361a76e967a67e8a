// Service-instance manifests of any content: the reader must not crash, and
// every look-up of what it read must answer.

#include <cstdint>

#include "QuietErrors.h"
#include "vy/testing/FuzzInput.h"
#include "vy/soa/manifest_utils/ServiceInstanceManifest.h"

using namespace vy::soa::manifest_utils;

// Each input starts from a new local manifest instead of the shared instance, so no port or
// specifier of an earlier input can change how the present one behaves.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::QuietErrors();
    const std::string path = vy::testing::writeFuzzInput("ServiceInstanceManifest.json", data, size);
    ServiceInstanceManifest manifest;
    manifest.LoadManifest(path);
    for (const auto& [specifier, entry] : manifest.instanceSpecifiers) {
        const std::string id = manifest.GetInstanceIdentifier(specifier);
        // A specifier's entry does not say which section it came from, so its identifier is tried
        // in both, and a miss in one must simply give the defaults.
        for (bool provided : {false, true}) {
            (void)manifest.GetServiceInterfaceVersion(id, provided);
            for (const auto& [name, function] : manifest.GetFunctions(id, provided)) {
                (void)manifest.GetFunctionId(id, name, provided);
            }
        }
        (void)manifest.GetClientTimeoutFromPort(entry.portName, "");
        (void)manifest.GetEventTimeoutFromPort(entry.portName, "");
    }
    // Walking the port table itself also reaches ports whose specifier was already taken by an
    // earlier entry.
    for (const auto& [id, port] : manifest.requiredPorts) {
        for (const auto& [name, event] : port.events) {
            (void)manifest.GetQosPolicies(id, name, false);
        }
    }
    return 0;
}
