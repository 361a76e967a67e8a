// The launch files of an applications folder come with installed packages:
// a hierarchy or groups file of any content must be read without a crash.
// The first byte picks the reader, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <dlt/dlt.h>

#include "LaunchFiles.h"

namespace {

// The daemon's logger prints through DLT; without a DLT daemon, DLT would
// wait 10 s at exit to hand over what it holds.
[[maybe_unused]] const int kShortDltExit = dlt_set_resend_timeout_atexit(100);

}  // namespace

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
