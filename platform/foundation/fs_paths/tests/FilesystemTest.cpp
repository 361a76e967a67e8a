/*
 * Checks the folding of slashes and the existence test, the latter on a temporary folder and on
 * paths that name nothing.
 */
#include "fl/filesystem/filesystem.h"

#include <gtest/gtest.h>

#include "vy/testing/TempDir.h"

namespace fs = fl::filesystem;

TEST(FsPaths, NativeFormFoldsSlashesAndDropsATrailingOne) {
    struct Case {
        fl::ustring in, out;
    };
    // The root alone keeps its slash, and "." and ".." stay, as resolving them is no part of this
    // form.
    const Case cases[] = {
        {u"", u""}, {u"/", u"/"}, {u"//", u"/"}, {u"/opt//a/", u"/opt/a"}, {u"a/./../b", u"a/./../b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::detail::make_native_form(c.in), c.out);
    }
    EXPECT_EQ(fs::detail::make_native_access_form_with_cleanup_i18n(u"/t\u00E9//x/"), "/t\xC3\xA9/x");
}

TEST(FsPaths, ExistsForFilesAndFoldersNotForMissingOrMalformedPaths) {
    vy::testing::TempDir dir;
    vy::testing::writeFile(dir / "f", "x");
    const std::string base = dir.path();
    fl::ustring ubase(base.begin(), base.end());  // the temporary folder is ASCII
    EXPECT_TRUE(fs::exists(ubase));
    EXPECT_TRUE(fs::exists(ubase + u"/f"));
    EXPECT_FALSE(fs::exists(ubase + u"/missing"));
    EXPECT_FALSE(fs::exists(u""));
    // A lone high surrogate is not valid UTF-16; the answer must be false, not an exception.
    EXPECT_FALSE(fs::exists(fl::ustring(1, char16_t(0xD800))));
}
