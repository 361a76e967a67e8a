/*
 * Checks that a Feature handle may be created before its feature is defined, finds the entry
 * later, and then follows its switch. Entries are process-wide, so each test uses a name of its
 * own and removes it at the end.
 */
#include "foundation/feature/Feature.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace foundation::feature {
namespace {

TEST(FeatureHandle, ResolvesOnlyOnceTheFeatureIsDefinedAndFollowsItsSwitch) {
    static const Feature<kProcessScope> handle("FeatureHandleTest_late");
    EXPECT_EQ(handle.getScope(), 0);
    EXPECT_EQ(handle.getName(), "FeatureHandleTest_late");
    EXPECT_FALSE(hasFeature("FeatureHandleTest_late"));
    EXPECT_EQ(handle.getDataPtr(), nullptr);  // not cached: asked again below
    EXPECT_FALSE(handle);

    testing::setFeature("FeatureHandleTest_late", true);
    const void* data = handle.getDataPtr();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(handle);
    // Switching off changes the existing entry in place, so the data pointer the handle found
    // earlier stays the same.
    testing::setFeature("FeatureHandleTest_late", false);
    EXPECT_EQ(handle.getDataPtr(), data);
    EXPECT_FALSE(handle);
    testing::removeFeature("FeatureHandleTest_late");
    EXPECT_FALSE(hasFeature("FeatureHandleTest_late"));
    EXPECT_FALSE(handle);
}

TEST(FeatureHandle, ConcurrentFirstResolutionsAgree) {
    testing::setFeature("FeatureHandleTest_threads", true);
    const Feature<kProcessScope> handle("FeatureHandleTest_threads");
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = handle.getDataPtr(); });
    }
    for (auto& t : threads) t.join();
    // Threads racing on an unresolved handle must all get the registered entry, not null or a copy
    // of their own.
    for (const void* p : seen) EXPECT_EQ(p, management::process::getDataPtr("FeatureHandleTest_threads"));
    testing::removeFeature("FeatureHandleTest_threads");
}

}  // namespace
}  // namespace foundation::feature
