#include <gtest/gtest.h>

#include "OrderedWorkQueue.h"
#include "vy/testing/Process.h"

namespace {

// The journal's build leaves the destroy check out.
TEST(JournalWorkQueue, DestroyingANonTerminatedIdleQueueIsAllowed) {
    auto r = vy::testing::runInChild([] {
        { OrderedWorkQueue q("Forgotten"); }
        return 3;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 3);
}

}  // namespace
