/*
 * Checks how referenced paths are resolved against a metadata file's folder, and that metadata
 * transforms change nothing but their counter.
 */
#include "regfwk/utils/RegistrationUtils.h"
#include "regfwk/utils/MetadataTransformUtils.h"

#include <gtest/gtest.h>

using regfwk::utils::getAbsolutePathForReferencedMetadata;

TEST(ReferencedMetadata, RelativeToTheFileFolderAbsoluteKept) {
    const fl::filesystem::upath file(u"/addons/a/resources/extensions.json");
    struct Case {
        std::string reference;
        fl::ustring expected;
    };
    // The cases cover a plain relative path, folded and trailing separators, a ".." that must stay
    // unresolved, an absolute path that ignores the file's folder, a quote and a space that must
    // survive, and the empty reference.
    const Case cases[] = {
        {"doc/info.xml", u"/addons/a/resources/doc/info.xml"},
        {"doc//info.xml/", u"/addons/a/resources/doc/info.xml"},
        {"../code/start.m", u"/addons/a/resources/../code/start.m"},
        {"/opt/help//info.xml", u"/opt/help/info.xml"},
        {"it's here.m", u"/addons/a/resources/it's here.m"},
        {"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(getAbsolutePathForReferencedMetadata(file, c.reference).string(), c.expected);
    }
    // The byte 0xFF never occurs in UTF-8, so the conversion has to throw.
    EXPECT_THROW((void)getAbsolutePathForReferencedMetadata(file, "\xFF"), std::invalid_argument);
}

TEST(MetadataTransforms, LeaveTheValueAsItIsAndCount) {
    auto& transforms = regfwk::utils::MetadataTransformUtils::getInstance();
    // The instance is shared by the whole process, so the test compares against the count before
    // the call and not against zero.
    const auto before = transforms.transformsApplied();
    foundation::json::Object o;
    o["a"] = foundation::json::Value("b");
    foundation::json::Value value(o);
    const foundation::json::Value original = value;
    // The parameters struct holds only references, so these locals, like the temporaries in the
    // call below, must live until the call returns.
    const int mode = 1;
    const std::set<std::string> texts;
    const std::set<regfwk::utils::ReferencedPropertyInfo> referenced;
    transforms.applyMetadataTransforms(
        value, regfwk::utils::MetadataTransformParameters{mode, u"/a/extensions.json", original, "qv.addons", texts,
                                                          referenced});
    EXPECT_EQ(foundation::json::serialize(value), "{\"a\":\"b\"}");
    EXPECT_EQ(transforms.transformsApplied(), before + 1);
    // The space in the file name must come back escaped as "%20".
    EXPECT_EQ(regfwk::utils::getConnectorPath(u"/a/icon 1.png"), "file:///a/icon%201.png");
}
