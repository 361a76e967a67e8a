#include <gtest/gtest.h>

#include "StackUsageCases.h"
#include "zov/zov.h"

namespace {

const extension_host::ExtensionModule& module() {
    static extension_host::ExtensionModule m(STACK_USAGE_MODULE);
    return m;
}

// Counts first, then element sizes and emptiness, all before any sample is
// read; the same table runs on the other platforms through the case program.
TEST(StackUsageReport, CaseTable) {
    for (const auto& c : stack_usage_cases::cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stack_usage_cases::run(module(), c), "");
    }
}

TEST(StackUsageReport, ReportsTheHostVersions) {
    EXPECT_EQ(module().versions(), std::make_pair(zovHostRelease, 134217728u));
}

}  // namespace
