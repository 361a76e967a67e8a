/*
 * Tests the extension-points service in three steps: looking up entries of a file in a temporary
 * directory, parsing document text without a file, and finding the published service through the
 * framework's registry. The parsing cases pin down the size and depth limits and which refusal is
 * reported.
 */
#include "epfwk/ExtensionPointsFramework.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "vy/testing/TempDir.h"

using epfwk::ExtensionMetadataError;
using testing::HasSubstr;

namespace {

fl::filesystem::upath upath(const std::string& p) { return fl::filesystem::upath(fl::i18n::utf8_to_ustring(p)); }

TEST(ExtensionsFile, EntryOfTheNameConvertedToTheJsonValue) {
    vy::testing::TempDir dir("ext");
    vy::testing::writeFile(dir / "extensions.json",
                           R"~({"qv.addons": {"s": "t", "n": -3, "u": 18446744073709551615, "d": 1.5, "b": true,
                               "z": null, "a": [1, "x"]}, "other": []})~");
    auto fw = epfwk::makeExtensionPointsFramework();
    auto entry = fw->getExtensionMetadata(upath(dir / "extensions.json"), "qv.addons");
    ASSERT_TRUE(entry);
    // The members come out in key order, not in the file's order, where "s" stands first.
    EXPECT_EQ(foundation::json::serialize(*entry),
              R"~({"a":[1,"x"],"b":true,"d":1.5,"n":-3,"s":"t","u":18446744073709551615,"z":null})~");
    EXPECT_EQ((*entry)["n"].which(), foundation::json::Value::LONG);
    // A missing entry is a normal answer, an empty optional; a missing file is an error and
    // throws.
    EXPECT_FALSE(fw->getExtensionMetadata(upath(dir / "extensions.json"), "absent"));
    EXPECT_THROW((void)fw->getExtensionMetadata(upath(dir / "missing.json"), "qv.addons"), ExtensionMetadataError);
}

TEST(ExtensionsFile, RefusedDocumentsSayWhy) {
    // Some texts break more than one rule, and the expected reason fixes which is reported. The
    // 100000 open brackets are also incomplete JSON, yet the depth is named; the oversized blank
    // text is no document either, yet the size is named.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a JSON document"},
        {"{", "not a JSON document"},
        {"not json", "not a JSON document"},
        {"[1, 2]", "not a JSON object at top level but array"},
        {"\"text\"", "not a JSON object at top level but string"},
        {"{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}", "nested deeper than 64"},
        {std::string(100000, '['), "nested deeper than 64"},
        {std::string(epfwk::kMaxFileBytes + 1, ' '), "larger than"},
    };
    for (const auto& [text, why] : cases) {
        // Shortened because the last text is over 4 MiB long.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THAT([&] { (void)epfwk::parseExtensionsDocument(text, "x.json"); },
                    testing::ThrowsMessage<ExtensionMetadataError>(HasSubstr(why)));
    }
    // Brackets inside strings do not count as nesting.
    EXPECT_NO_THROW((void)epfwk::parseExtensionsDocument("{\"a\": \"" + std::string(100, '[') + "\"}", "x.json"));
    // The object counts as one level, so 63 arrays inside it reach exactly the limit of 64.
    EXPECT_NO_THROW(
        (void)epfwk::parseExtensionsDocument("{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}", "x.json"));
}

TEST(ExtensionsFile, PublishedServiceIsFoundWithTheUserEventManagerFilter) {
    foundation::cppmicroservices::startFramework();
    auto context = foundation::cppmicroservices::getFramework().GetBundleContext();
    auto registration = epfwk::publishExtensionPointsFramework(context, epfwk::makeExtensionPointsFramework());
    auto refs = context.GetServiceReferences<epfwk::ExtensionPointsFramework>("(user-eventmgr=true)");
    EXPECT_EQ(refs.size(), 1u);
    // Finding nothing under another property shows that the filter decides, not the interface type
    // alone.
    EXPECT_TRUE(context.GetServiceReferences<epfwk::ExtensionPointsFramework>("(no-eventmgr=true)").empty());
    foundation::cppmicroservices::stopFramework();
}

}  // namespace
