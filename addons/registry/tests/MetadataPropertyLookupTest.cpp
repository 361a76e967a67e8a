/*
 * Checks the two lookups that read a text property from the addOnsCore or definition part of an
 * add-on's metadata object. Both return the text when it is there and otherwise throw one registry
 * exception that names the key and the metadata searched. A table of malformed objects is run
 * through both, so the two must keep the same rules.
 */
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "addons/AddOnsRegistryException.h"

using addonmanagementmetadata::utils::getPropertyFromAddOnDefinitionMetadata;
using addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata;
using addons::AddOnsRegistryException;
using addons::test::obj;
using foundation::json::Object;
using foundation::json::Value;

namespace {

TEST(MetadataPropertyLookup, ReadsTextFromCoreAndDefinition) {
    const Object metadata = obj({{"addOnsCore", obj({{"identifier", "abc"}})}, {"definition", obj({{"kind", "k"}})}});
    EXPECT_EQ(getPropertyFromAddOnsCoreMetadata(metadata, "identifier"), "abc");
    EXPECT_EQ(getPropertyFromAddOnDefinitionMetadata(metadata, "kind"), "k");
}

TEST(MetadataPropertyLookup, EveryMissOrWrongKindGivesTheOneTextForTheKey) {
    struct Case {
        const char* what;
        Object metadata;
    };
    // Every row spoils both parts, since both lookups run on it. Numbers, booleans and objects are
    // refused and not converted to text: a version of 5L fails just like a missing one.
    const Case cases[] = {
        {"no parts", Object{}},
        {"parts are arrays",
         obj({{"addOnsCore", foundation::json::Array{Value("x")}}, {"definition", foundation::json::Array{}}})},
        {"parts are texts", obj({{"addOnsCore", "x"}, {"definition", "x"}})},
        {"key missing", obj({{"addOnsCore", obj({{"other", "x"}})}, {"definition", obj({{"other", "x"}})}})},
        {"value is a number", obj({{"addOnsCore", obj({{"version", 5L}})}, {"definition", obj({{"version", 5.0}})}})},
        {"value is an object",
         obj({{"addOnsCore", obj({{"version", Object{}}})}, {"definition", obj({{"version", true}})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // StrEq compares the whole message, so no detail of the underlying conversion error may
        // leak into it. Callers cannot tell a missing key from a wrong kind.
        EXPECT_THAT([&] { (void)getPropertyFromAddOnsCoreMetadata(c.metadata, "version"); },
                    testing::ThrowsMessage<AddOnsRegistryException>(
                        testing::StrEq("Error finding version from AddOnManagement metadata")));
        EXPECT_THAT([&] { (void)getPropertyFromAddOnDefinitionMetadata(c.metadata, "version"); },
                    testing::ThrowsMessage<AddOnsRegistryException>(
                        testing::StrEq("Error finding version from qv.addons.definition metadata")));
    }
}

}  // namespace
