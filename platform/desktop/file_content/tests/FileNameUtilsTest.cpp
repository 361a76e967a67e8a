/*
 * Checks the name normalization with exact expected results, refusals and an overlong name. It
 * compares paths as text only, so the folder need not exist.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fl/i18n/utf.h"
#include "fs_services/utils/FileNameUtils.h"

namespace {

using fs_services::utils::getNormalizedFileName;

const fl::filesystem::upath kFolder(fl::i18n::utf8_to_ustring("/srv/downloads"));

TEST(NormalizedFileName, ServedNamesBecomePlainNamesInsideTheFolder) {
    struct Case {
        std::string name, extension, expected;
    };
    // "../../etc/passwd" loses its slashes, then both "..". The text with NUL needs its explicit
    // length of 8, or it would end at "na". The split literals keep the "e" out of the hex escape
    // before it.
    const Case cases[] = {
        {"Signal Tools", "zip", "Signal Tools.zip"},
        {"../../etc/passwd", "zip", "etcpasswd.zip"},
        {"a/b\\c", "zip", "abc.zip"},
        {std::string("na\0me\x01\x1f\x7f", 8), "zip", "name.zip"},
        {".hidden", "zip", "hidden.zip"},
        {"...x", "zip", "x.zip"},
        {"v1.2", "zip", "v1.2.zip"},
        {"plain", "", "plain"},
        {"plain", "../z/ip", "plain.zip"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "zip",
         "Gr\xc3\xbc\xc3\x9f"
         "e.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getNormalizedFileName(kFolder, c.name, c.extension), c.expected);
    }
}

// Dots, slashes and control characters all vanish, and the extension alone is not enough for a
// name.
TEST(NormalizedFileName, ANameWithNothingLeftIsRefused) {
    for (const std::string& name : std::vector<std::string>{"", "..", "...", "/", "../", ".", std::string("\0\n", 2)}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(getNormalizedFileName(kFolder, name, "zip"), std::invalid_argument);
    }
}

// ".zip" leaves 251 bytes, which would split a two-byte character, so the cut falls at 250 and the
// result has 254.
TEST(NormalizedFileName, ALongNameIsCutOnACharacterBoundaryKeepingTheExtension) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xc3\xbc";  // 400 bytes
    const std::string result = getNormalizedFileName(kFolder, name, "zip");
    ASSERT_LE(result.size(), 255u);
    EXPECT_EQ(result.substr(result.size() - 4), ".zip");
    EXPECT_EQ(fl::i18n::ustring_to_utf8(fl::i18n::utf8_to_ustring(result)), result);
    EXPECT_EQ((result.size() - 4) % 2, 0u);  // whole two-byte characters only
}

}  // namespace
