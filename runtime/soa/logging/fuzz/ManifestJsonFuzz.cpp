// The minimal execution-manifest reader of the logging and persistency
// libraries on arbitrary bytes: the JSON reader on its own, then the whole
// load from a file, which picks the "Process" keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ExecutionManifest.h"
#include "vy/testing/FuzzInput.h"

using vy::soa::manifest_utils::ExecutionManifest;
using vy::soa::manifest_utils::ManifestJsonError;
using vy::soa::manifest_utils::ManifestJsonType;
using vy::soa::manifest_utils::ManifestJsonValue;
using vy::soa::manifest_utils::ParseManifestJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    ManifestJsonValue value;
    ManifestJsonError error;
    const bool parsed = ParseManifestJson(text, text + size, value, error);
    // A failure is reported inside the input and leaves a Null value.
    if (parsed == error.failed) std::abort();
    if (!parsed && (error.offset > size || value.type != ManifestJsonType::Null)) std::abort();

    ExecutionManifest manifest;
    manifest.LoadManifest(vy::testing::writeFuzzInput("ExecutionManifest.json", data, size));
    if (manifest.persistencyStorage != "json" && manifest.persistencyStorage != "sqlite") std::abort();
    return 0;
}
