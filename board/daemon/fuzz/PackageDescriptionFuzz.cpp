// A package's description comes from a downloaded package: any content must
// give a description or the JSON library's error, never a crash. The name
// checks the installer applies to what it read run on the result too.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FileSystemUtils.h"
#include "Launcher.h"
#include "vy/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = vy::testing::writeFuzzInput("PackageDescription.json", data, size);
    try {
        auto description = vy::daemon::ReadPackageDescription(path);
        (void)vy::daemon::IsDirectChildOf("/opt/applications/", "/opt/applications/" + description.applicationName);
    } catch (const std::exception&) {  // refused input is the expected outcome
    }
    return 0;
}
