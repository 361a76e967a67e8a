/*
 * Checks how a metadata reference resolves against the folder of the file naming it: repeated and
 * trailing slashes go, ".." stays, and an empty reference gives an empty path.
 */
#include "regfwk/utils/RegistrationUtils.h"

#include <gtest/gtest.h>

using regfwk::utils::getAbsolutePathForReferencedMetadata;

TEST(ReferencedMetadata, RelativeToTheFileFolderAbsoluteKept) {
    const fl::filesystem::upath file(u"/addons/a/resources/extensions.json");
    struct Case {
        std::string reference;
        fl::ustring expected;
    };
    const Case cases[] = {
        {"doc/info.xml", u"/addons/a/resources/doc/info.xml"},
        {"doc//info.xml/", u"/addons/a/resources/doc/info.xml"},
        {"../code/start.m", u"/addons/a/resources/../code/start.m"},
        {"/opt/help//info.xml", u"/opt/help/info.xml"},
        {"it's here.m", u"/addons/a/resources/it's here.m"},
        {"", u""},
    };
    for (const auto& c : cases) {
        // Names the failing reference, since the loop continues after a mismatch.
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(getAbsolutePathForReferencedMetadata(file, c.reference).string(), c.expected);
    }
    // The byte 0xFF never occurs in valid UTF-8.
    EXPECT_THROW((void)getAbsolutePathForReferencedMetadata(file, "\xFF"), std::invalid_argument);
}
