// The launch files of an applications folder come with installed packages:
// a hierarchy or groups file of any content must be read without a crash.
// The first byte picks the reader, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LaunchFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> names;
    if (data[0] & 1) {
        (void)vy::daemon::ParseCompositionHierarchy(text, names);
    } else {
        (void)vy::daemon::FindExecutionGroup(text, "b", names);
        (void)vy::daemon::SplitLaunchArgument(text);
    }
    return 0;
}
