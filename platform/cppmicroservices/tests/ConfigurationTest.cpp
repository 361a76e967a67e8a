/*
 * Checks dotted-key lookup through nested maps, and that configurations are shared by identifier
 * within one administration.
 */
#include <gtest/gtest.h>

#include "cppmicroservices/cm/ConfigurationAdmin.h"

namespace cppmicroservices {
namespace {

TEST(AnyMap, CompoundKeysWalkNestedMapsAndMissingPartsThrow) {
    AnyMap map{{"top", std::string("t")}, {"outer", AnyMap{{"inner", AnyMap{{"leaf", 7}}}, {"text", "x"}}}};
    EXPECT_EQ(map.AtCompoundKey("top").ToString(), "t");
    EXPECT_EQ(map.AtCompoundKey("outer.inner.leaf").ToString(), "7");
    EXPECT_EQ(any_cast<std::string>(map.AtCompoundKey("outer.text")), "x");
    // "nope" and "outer.nope" are absent; "" and "outer." look up an empty part; "top.leaf" and
    // "outer.inner.leaf.more" try to step into a value that is not a map.
    for (const char* missing : {"", "nope", "outer.nope", "top.leaf", "outer.inner.leaf.more", "outer."})
        EXPECT_THROW(map.AtCompoundKey(missing), std::out_of_range) << missing;
    // The leaf holds a number: ToString renders it, but any_cast does not convert.
    EXPECT_THROW(any_cast<std::string>(map.AtCompoundKey("outer.inner.leaf")), BadAnyCastException);
    EXPECT_EQ(any_cast<AnyMap>(map.AtCompoundKey("outer.inner")).size(), 1u);
}

TEST(ConfigurationAdmin, AMissingConfigurationIsCreatedEmptyAndUpdatesAreShared) {
    auto admin = cm::makeConfigurationAdmin();
    auto first = admin->GetConfiguration("a::B");
    EXPECT_EQ(first->GetPid(), "a::B");
    EXPECT_TRUE(first->GetProperties().empty());
    first->Update({{"key", std::string("value")}}).get();
    // Asks the administration again instead of using first, to show that both handles reach the
    // same stored properties.
    EXPECT_EQ(admin->GetConfiguration("a::B")->GetProperties().AtCompoundKey("key").ToString(), "value");
    EXPECT_TRUE(admin->GetConfiguration("other")->GetProperties().empty());
}

}  // namespace
}  // namespace cppmicroservices
