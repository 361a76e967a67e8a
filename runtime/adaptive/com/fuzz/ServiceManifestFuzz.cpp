// Service-instance manifests of any content, read the way ResolveInstanceIDs
// reads the one beside the executable: loading must not crash, and every
// look-up afterwards must answer with at least one identifier.
// Built with the library's src/ on the include path.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "InstanceIds.h"

namespace {

const std::string& inputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/service-manifest-fuzz-" + std::to_string(getpid()) +
               ".json";
    }();
    return path;
}

bool writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ara::com::runtime::detail;
    if (!writeInput(data, size)) return 0;
    const auto info = loadServiceManifest(inputPath());
    for (const char* specifier : {"", "App", "App/Port", "NULL"}) {
        if (matchInstanceIds(info.instanceIds, specifier).empty()) std::abort();
    }
    for (const auto& entry : info.instanceIds) {
        if (matchInstanceIds(info.instanceIds, entry.first).empty()) std::abort();
    }
    return 0;
}
