#include <gtest/gtest.h>

#include <algorithm>

#include "ExecutionManifest.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

extern "C" void* ManifestOfTwinA();
extern "C" void* ManifestOfTwinB();

namespace vy::soa::manifest_utils {
namespace {

TEST(ManifestReaderCopies, EachLibraryKeepsItsOwnInstance) {
    // Two shared libraries and this program each compile the reader; none
    // may bind to another's instance.
    vy::testing::TempDir cwd("cwd");
    vy::testing::ProcessOptions options;
    options.workingDir = cwd.path();
    const auto r = vy::testing::runInChild(
        [] {
            void* a = ManifestOfTwinA();
            void* b = ManifestOfTwinB();
            void* own = &GetExecutionManifest({});
            return (a != b && a != own && b != own && a == ManifestOfTwinA()) ? 0 : 1;
        },
        options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Each copy looked for the file itself.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;
}

}  // namespace
}  // namespace vy::soa::manifest_utils
