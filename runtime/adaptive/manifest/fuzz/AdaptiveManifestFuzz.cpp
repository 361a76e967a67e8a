// A generated manifest with arbitrary content, opened and read through every
// conversion an application uses.
#include <cstddef>
#include <cstdint>
#include <string>

#include <ara/manifestreader/manifest.h>

#include "vy/testing/FuzzInput.h"

using namespace ara::manifestreader;

// Parser refusals and failed lookups end as Result values because OpenManifest and getValue catch
// every exception, so a malformed input does not stop the run by throwing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = vy::testing::writeFuzzInput("Manifest.json", data, size);
    auto opened = OpenManifest(ara::core::StringView(path.data(), path.size()));
    if (!opened.HasValue()) return 0;
    // The reference borrows from the unique_ptr inside opened, so opened must stay in scope for
    // all reads below.
    const Manifest& m = *opened.Value();
    (void)m.getValue<AppLogInfo>("");
    (void)m.getValue<ServiceManifestInfo>("");
    (void)m.getValue<PersistencyInstallKeyValues>("");
    (void)m.getValue<std::string>("Process.Name");
    (void)m.getValue<int>("Process.Count");
    (void)m.getValue<float>("Process.Ratio");
    (void)m.getValue<bool>("Process.On");
    return 0;
}
