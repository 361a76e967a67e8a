// Execution manifests of any content: the reader must not crash and must
// leave a persistency storage it knows.

#include <cstdint>
#include <cstdlib>

#include "QuietErrors.h"
#include "vy/testing/FuzzInput.h"
#include "vy/soa/manifest_utils/ExecutionManifest.h"

using namespace vy::soa::manifest_utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::QuietErrors();
    const std::string path = vy::testing::writeFuzzInput("ExecutionManifest.json", data, size);
    ExecutionManifest manifest;
    manifest.Clear();
    manifest.LoadManifest(path);
    if (manifest.persistencyStorage != "json" && manifest.persistencyStorage != "sqlite") std::abort();
    return 0;
}
