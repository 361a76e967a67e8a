// Any bytes as a downloaded package, unpacked the way the installer does:
// refused or unpacked, never a crash, and what is unpacked is only plain
// files and folders inside the unpack folder with the installer's modes.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "PackageUnpack.h"
#include "vy/testing/FuzzInput.h"

namespace {

void checkUnpacked(const std::string& folder) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0) std::abort();
        const unsigned mode = st.st_mode & 07777;
        const bool plain = S_ISDIR(st.st_mode) ? mode == 0755 : S_ISREG(st.st_mode) && (mode == 0755 || mode == 0644);
        if (!plain) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string archive = vy::testing::writeFuzzInput("package.tvpkg", data, size);
    const std::string folder = vy::testing::fuzzInputFolder() + "/unpacked";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    std::string output, error;
    if (vy::daemon::UnpackPackage(archive, folder, output, error)) checkUnpacked(folder);
    std::filesystem::remove_all(folder);
    return 0;
}
