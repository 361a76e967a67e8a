/*
 * Tests the path text helpers on literals, and the file operations, iterator and streams on real
 * files in a temporary folder that each test makes for itself. Expected results are mostly set up
 * or read back by other means, such as symlink or readFile, so that the library is not checked
 * against itself alone. The last tests cover the install path and the PathNotFound exception.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "fl/filesystem/path.h"
#include "fl/i18n/utf.h"
#include "vy/testing/TempDir.h"

namespace fl::filesystem::test {
namespace {

upath u(const std::string& s) { return upath(i18n::utf8_to_ustring(s)); }

TEST(PathText, WalkersStepOverElementsAndSeparators) {
    const ustring text = u"a//b/./c";
    std::vector<ustring> elements;
    // The position runs 0, 3, 5, 7 and then 8, the text's size, which ends the loop.
    for (std::size_t pos = 0; pos < text.size(); pos = detail::move_down(text, pos))
        elements.push_back(detail::extract_first_element(text, pos));
    EXPECT_EQ(elements, (std::vector<ustring>{u"a", u"b", u".", u"c"}));
    EXPECT_EQ(detail::get_root_path_length(u"/x"), 1u);
    EXPECT_EQ(detail::get_root_path_length(u"x"), 0u);
    EXPECT_EQ(detail::make_generic_form(u"a//b///c"), u"a/b/c");
}

TEST(PathText, ParentAndConcatenation) {
    struct Case {
        // "/x" must keep the root as its parent, while "x" has none; "a//b" shows that no
        // separator is left at the end.
        ustring text, parent;
    } cases[] = {{u"a/b/c", u"a/b"}, {u"/x", u"/"}, {u"x", u""}, {u"a//b", u"a"}};
    for (const auto& c : cases) EXPECT_EQ(detail::extract_parent_path(c.text), c.parent);
    ustring base = u"/r";
    detail::concatenate_pathname(base, u"f");
    EXPECT_EQ(base, u"/r/f");
    // A base that already ends in a separator must not get a second one.
    ustring slash = u"/";
    detail::concatenate_pathname(slash, u"f");
    EXPECT_EQ(slash, u"/f");
}

TEST(FileSystem, StatusTellsFilesFoldersAndLinksApart) {
    vy::testing::TempDir dir;
    vy::testing::writeFile(dir / "f", "x");
    ASSERT_EQ(::symlink((dir / "f").c_str(), (dir / "l").c_str()), 0);
    EXPECT_TRUE(is_regular_file(status(u(dir / "f"))));
    EXPECT_TRUE(is_directory(status(u(dir.path()))));
    // The link points to a regular file, so a status that followed links would fail here.
    EXPECT_TRUE(is_symlink(status(u(dir / "l"))));
    EXPECT_EQ(status(u(dir / "missing")).type(), file_type::file_not_found);
    EXPECT_FALSE(exists(u(dir / "missing")));
}

TEST(FileSystem, CreateRemoveAndFailures) {
    vy::testing::TempDir dir;
    // "a" does not exist yet, and create_directory makes no parents.
    EXPECT_THROW(create_directory(u(dir / "a/b")), FsysExceptionBase);
    EXPECT_TRUE(create_directories(u(dir / "a/b/c")));
    // The folder exists by now: false, without an exception.
    EXPECT_FALSE(create_directory(u(dir / "a")));
    vy::testing::writeFile(dir / "a/b/c/f", "x");
    // Four entries go: a, b, c and the file f.
    EXPECT_EQ(remove_all(u(dir / "a")), 4u);
    EXPECT_FALSE(exists(u(dir / "a")));
    // Removing what is already gone is no error.
    EXPECT_FALSE(remove(u(dir / "a")));
}

TEST(FileSystem, LastWriteTimeKeepsMicroseconds) {
    vy::testing::TempDir dir;
    vy::testing::writeFile(dir / "f", "x");
    // The 5 microseconds would be lost if any step kept only whole seconds or milliseconds.
    const auto t = boost::posix_time::from_iso_string("20260101T120000.000005");
    last_write_time(u(dir / "f"), t);
    EXPECT_EQ(last_write_time(u(dir / "f")), t);
    EXPECT_EQ(status(u(dir / "f")).last_write_time(), t);
    // Setting a time must not create the file.
    EXPECT_THROW(last_write_time(u(dir / "missing"), t), FsysExceptionBase);
}

TEST(FileSystem, DirectoryIterationGivesEveryNameWithItsFullPath) {
    vy::testing::TempDir dir;
    vy::testing::writeFile(dir / "f", "x");
    create_directory(u(dir / "d"));
    detail::upath_directory_iterator_impl it(u(dir.path()).string());
    ASSERT_TRUE(it.is_open());
    std::set<ustring> names;
    while (it.next()) {
        names.insert(it.entry().filename());
        // The folder is given without a trailing slash, so exactly one is put between it and the
        // name.
        EXPECT_EQ(it.entry().full_pathname(), u(dir.path()).string() + u"/" + it.entry().filename());
    }
    // A set is compared because a folder's entries come in no fixed order. The iterator does not
    // filter out "." and "..".
    EXPECT_EQ(names, (std::set<ustring>{u".", u"..", u"f", u"d"}));
    detail::upath_directory_iterator_impl missing(u(dir / "none").string());
    EXPECT_FALSE(missing.is_open());
    // Calling next on a folder that did not open must be harmless and end the loop at once.
    EXPECT_FALSE(missing.next());
}

TEST(FileSystem, StreamOpensOnUtf16Path) {
    vy::testing::TempDir dir;
    basic_fstream<char> f;
    // The literal is split because a hex escape takes every hex digit that follows, and the "e"
    // would become part of \x9F.
    f.open(u(dir / "gr\xC3\xB6\xC3\x9F"
                   "e"),
           std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.is_open());
    f << "abc";
    f.close();
    EXPECT_EQ(vy::testing::readFile(dir / "gr\xC3\xB6\xC3\x9F"
                                          "e"),
              "abc");
}

TEST(FileSystem, OutputStreamAppendsAndNeverTruncates) {
    vy::testing::TempDir dir;
    for (const char* part : {"one\n", "two\n"}) {
        // The stream is made anew in each pass, and its destructor closes the file, so the second
        // pass opens a log that already has content.
        basic_ofstream<char> f;
        f.open(u(dir / "log"), std::ios::app | std::ios::binary);
        ASSERT_TRUE(f.is_open());
        f << part;
    }
    EXPECT_EQ(vy::testing::readFile(dir / "log"), "one\ntwo\n");
    basic_ofstream<char> missingFolder;
    // Append mode creates a missing file but not a missing folder.
    missingFolder.open(u(dir / "none/log"), std::ios::app);
    EXPECT_FALSE(missingFolder.is_open());
}

}  // namespace
}  // namespace fl::filesystem::test

namespace {

TEST(InstallPath, FollowsTheEnvironmentElseTheProgramsFolder) {
    ::setenv("FL_INSTALL_PATH", "/opt//product/", 1);
    // The variable's doubled and trailing slashes are gone from the result.
    EXPECT_EQ(fl::filesystem::get_install_path().string(), u"/opt/product");
    ::unsetenv("FL_INSTALL_PATH");
    // With the variable unset, the expected folder is worked out from the running test program
    // itself.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
    EXPECT_EQ(fl::filesystem::get_install_path().string(), fl::i18n::to_ustring(exe));
}

TEST(PathNotFound, CarriesItsIdentifierAndPath) {
    try {
        throw fl::filesystem::PathNotFound(fl::filesystem::upath(u"/no/such/folder"));
    } catch (const foundation::core::except::IMsgIDException& e) {
        EXPECT_EQ(e.GetID(), "fl:filesystem:PathNotFound");
        // Only the presence of the path is checked, so the wording around it may change.
        EXPECT_NE(std::string(e.what()).find("/no/such/folder"), std::string::npos);
    }
}

}  // namespace
