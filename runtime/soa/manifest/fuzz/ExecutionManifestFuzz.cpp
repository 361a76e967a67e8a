// Execution manifests of any content: the reader must not crash and must
// leave a persistency storage it knows.

#include <cstdint>
#include <cstdlib>

#include "ManifestFuzzInput.h"
#include "vy/soa/manifest_utils/ExecutionManifest.h"

using namespace vy::soa::manifest_utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!fuzz::WriteInput(data, size)) return 0;
    ExecutionManifest manifest;
    manifest.Clear();
    manifest.LoadManifest(fuzz::InputPath());
    if (manifest.persistencyStorage != "json" && manifest.persistencyStorage != "sqlite") std::abort();
    return 0;
}
