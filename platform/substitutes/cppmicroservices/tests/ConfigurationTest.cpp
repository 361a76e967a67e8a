/*
 * Covers the value types that carry settings, Any and AnyMap, and the configuration admin that
 * stores them. The map tests follow dotted keys through nested containers and compare key matching
 * between map kinds, while the cast tests pin down which failures throw. The admin tests take
 * records from creation through update to removal, watching what other callers, filters and change
 * listeners see of them.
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
    // A key fails when a part is absent, when it steps into a value that has no members, as
    // "top.leaf" does on a string, or when it ends in an empty part, as "outer." does.
    for (const char* missing : {"", "nope", "outer.nope", "top.leaf", "outer.inner.leaf.more", "outer."})
        EXPECT_THROW(map.AtCompoundKey(missing), std::out_of_range) << missing;
    // The leaf is the int 7. ToString turns it into "7", but a cast does not convert and throws.
    EXPECT_THROW(any_cast<std::string>(map.AtCompoundKey("outer.inner.leaf")), BadAnyCastException);
    EXPECT_EQ(any_cast<AnyMap>(map.AtCompoundKey("outer.inner")).size(), 1u);
}

TEST(ConfigurationAdmin, AMissingConfigurationIsCreatedEmptyAndUpdatesAreShared) {
    auto admin = cm::makeConfigurationAdmin();
    auto first = admin->GetConfiguration("a::B");
    EXPECT_EQ(first->GetPid(), "a::B");
    EXPECT_TRUE(first->GetProperties().empty());
    // get() waits for the update and rethrows its error, if it had one, before the value is read
    // back through a second lookup of the same pid.
    first->Update({{"key", std::string("value")}}).get();
    EXPECT_EQ(admin->GetConfiguration("a::B")->GetProperties().AtCompoundKey("key").ToString(), "value");
    EXPECT_TRUE(admin->GetConfiguration("other")->GetProperties().empty());
}

}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

TEST(AnyValues, CastsAreExactAndNameTheirKind) {
    Any number(3), text("t"), list(std::vector<Any>{Any(1), Any("x")});
    EXPECT_EQ(any_cast<int>(number), 3);
    try {
        // The value is held as an int, and even the widening to long is refused.
        any_cast<long>(number);
        FAIL();
    } catch (const BadAnyCastException& e) {
        EXPECT_STREQ(e.what(), "any_cast");
    }
    try {
        ref_any_cast<std::vector<Any>>(text);
        FAIL();
    } catch (const BadAnyCastException& e) {
        // The text names the cast that failed, so code that catches the exception can tell the two
        // apart.
        EXPECT_STREQ(e.what(), "ref_any_cast");
    }
    // The cast gives a reference into the Any, so the push_back changes list itself, as the next
    // line shows.
    ref_any_cast<std::vector<Any>>(list).push_back(Any(true));
    EXPECT_EQ(list.ToString(), "[1, x, true]");
    EXPECT_THROW(Any().ToString(), std::logic_error);
    // An empty Any has no text: ToString throws, while this variant returns a fixed placeholder.
    EXPECT_EQ(Any().ToStringNoExcept(), Any::kNoValueText);
}

TEST(AnyMap, KindsDifferInHowKeysCompare) {
    AnyMap ci(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
    ci["Enabled"] = true;
    // This key differs only in case, so it overwrites the entry from the line above: the size
    // stays 1 and the value becomes false.
    ci["ENABLED"] = false;
    EXPECT_EQ(ci.size(), 1u);
    EXPECT_EQ(ci.count("enabled"), 1u);
    EXPECT_FALSE(any_cast<bool>(ci.at("eNaBlEd")));
    AnyMap plain(AnyMap::UNORDERED_MAP, {{"Enabled", true}});
    EXPECT_EQ(plain.count("enabled"), 0u);
    // Building a map of another kind from plain makes its keys match under the new kind's rule.
    EXPECT_EQ(AnyMap(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS, plain).count("ENABLED"), 1u);
    AnyMap nested{{"qv_fctrl", AnyMap{{"bundle", std::vector<Any>{Any("A")}}}}};
    // A numeric part indexes into a vector, so "0" picks the first element of bundle.
    EXPECT_EQ(nested.AtCompoundKey("qv_fctrl.bundle.0").ToString(), "A");
    // With a second argument a missing part yields that default instead of throwing, wherever
    // along the path it is missing.
    EXPECT_EQ(any_cast<std::vector<Any>>(nested.AtCompoundKey("qv_fctrl.component", std::vector<Any>{})).size(), 0u);
    EXPECT_TRUE(any_cast<bool>(nested.AtCompoundKey("qv_fctrl.autostart", true)));
    EXPECT_TRUE(nested.AtCompoundKey("nothing.here", Any()).Empty());
}

TEST(ConfigurationAdmin, FactoryRecordsAreListedByFilterReportedAndRemoved) {
    auto admin = cm::makeConfigurationAdmin();
    std::vector<std::string> events;
    // Change listeners are offered by a separate interface that the admin object also implements,
    // so it has to be reached by a cast.
    auto source = std::dynamic_pointer_cast<cm::ChangeSource>(admin);
    ASSERT_TRUE(source);
    source->AddChangeListener([&](const cm::ConfigurationEvent& e) {
        events.push_back((e.type == cm::ConfigurationEvent::CM_UPDATED ? "updated " : "deleted ") + e.pid);
    });
    auto a = admin->CreateFactoryConfiguration("f");
    auto b = admin->CreateFactoryConfiguration("f");
    EXPECT_NE(a->GetPid(), b->GetPid());
    // Both records exist, but they are not listed until their first update.
    EXPECT_TRUE(admin->ListConfigurations().empty());
    a->Update({{"fctrl", std::string("A")}, {"Enabled", true}});
    b->Update({{"fctrl", std::string("B")}, {"enabled", false}});
    // Stored as "Enabled" and read as "enabled": the properties of a record ignore the case of
    // keys.
    EXPECT_TRUE(any_cast<bool>(a->GetProperties()["enabled"]));
    // service.factoryPid was not among the properties passed to Update; the admin supplies it for
    // matching.
    auto found = admin->ListConfigurations("(&(fctrl=A)(service.factoryPid=f))");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], a);
    EXPECT_EQ(admin->ListConfigurations("(enabled=false)").at(0), b);
    EXPECT_THROW(admin->ListConfigurations("(enabled=false"), std::invalid_argument);
    a->Remove().get();
    // Removing twice is allowed and is reported once, as the single "deleted f~0" in events shows.
    // Reading or updating the removed record throws.
    a->Remove().get();
    EXPECT_THROW(a->GetProperties(), std::runtime_error);
    EXPECT_THROW(a->Update({}), std::runtime_error);
    EXPECT_EQ(admin->ListConfigurations().size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"updated f~0", "updated f~1", "deleted f~0"}));
}

}  // namespace
}  // namespace cppmicroservices
