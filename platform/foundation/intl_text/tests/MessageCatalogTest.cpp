/*
 * Tests message catalogues both from files under a temporary root and from text given straight to
 * the parser. The fixture creates the directory and sets the root, write() supplies the file, and
 * the test then opens it by an identifier of the form directory:name. Failures are matched by a
 * part of their message, so rewording an error can break a test.
 */
#include "fl/i18n/MessageCatalog.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "vy/testing/TempDir.h"

using fl::i18n::CatalogError;
using fl::i18n::MessageCatalog;
using testing::HasSubstr;

namespace {

// The catalogue root is static state of MessageCatalog, so the destructor replaces it and later
// tests do not inherit this fixture's directory. root_ is initialised before the constructor body
// runs, which is why the body can already use its path.
class CatalogRoot : public testing::Test {
protected:
    CatalogRoot() {
        ::mkdir((root_ / "trelvo_addons").c_str(), 0755);
        MessageCatalog::setCatalogRoot(root_.path());
    }
    ~CatalogRoot() override { MessageCatalog::setCatalogRoot(""); }
    void write(const std::string& content) {
        vy::testing::writeFile(root_ / "trelvo_addons/addonsManager.msgcat", content);
    }

    vy::testing::TempDir root_{"catalogs"};
};

TEST_F(CatalogRoot, ReadsMessagesWithEscapesCommentsAndCrLf) {
    // The comment and the blank line add no entry, which leaves four. The first message ends in CR
    // LF, the second has a further '=' in its value, and the last has no line end.
    write(
        "# labels\n\nsetupActionLabel=Set Up\r\nopenDocumentationLabel=Open = Docs\nmulti=a\\nb\\\\c\n"
        "utf=\xC3\xA9t\xC3\xA9");
    auto catalog = MessageCatalog::openCatalog("trelvo_addons:addonsManager");
    EXPECT_EQ(catalog->size(), 4u);
    EXPECT_EQ(catalog->get_message("setupActionLabel"), u"Set Up");
    EXPECT_EQ(catalog->get_message("openDocumentationLabel"), u"Open = Docs");
    // The file holds a\nb\\c as typed characters; reading turns them into a line feed and a single
    // backslash.
    EXPECT_EQ(catalog->get_message("multi"), u"a\nb\\c");
    EXPECT_EQ(catalog->get_message("utf"), u"\u00E9t\u00E9");
    EXPECT_THAT([&] { (void)catalog->get_message("absent"); },
                testing::ThrowsMessage<CatalogError>(HasSubstr("no message \"absent\"")));
}

TEST_F(CatalogRoot, HolesAreFilledFromTheIdentifiersArguments) {
    write("title=Upgrade from {0}\nboth={1} and {0}, {x} {} {2\nplain=no holes {0}\n");
    using Args = std::vector<resource_core::BaseMsgID::Argument>;
    const std::string cat = "trelvo_addons:addonsManager";
    EXPECT_EQ(MessageCatalog::get_message(resource_core::BaseMsgID(cat, "title", Args{std::string("R2026a")})),
              u"Upgrade from R2026a");
    // {0} is -3 and {1} is the accented letter, so the output order follows the holes and not the
    // arguments. {x}, {} and the unclosed {2 are not holes and stay as written.
    EXPECT_EQ(MessageCatalog::get_message(
                  resource_core::BaseMsgID(cat, "both", Args{std::int64_t{-3}, fl::ustring(u"\u00e9")})),
              u"\u00e9 and -3, {x} {} {2");
    // The message has a hole but the identifier brings no arguments, which is an error and does
    // not leave {0} in the text.
    EXPECT_THAT([&] { (void)MessageCatalog::get_message(resource_core::BaseMsgID(cat, "plain")); },
                testing::ThrowsMessage<CatalogError>(HasSubstr("has hole {0} but 0 argument(s)")));
    EXPECT_THAT([&] { (void)MessageCatalog::get_message(resource_core::BaseMsgID(cat, "absent")); },
                testing::ThrowsMessage<CatalogError>(HasSubstr("no message \"absent\"")));
}

TEST_F(CatalogRoot, MissingFileOrRootIsACatalogError) {
    // The directory exists but write() was not called, so opening the file is the step that fails.
    EXPECT_THAT([] { (void)MessageCatalog::openCatalog("trelvo_addons:addonsManager"); },
                testing::ThrowsMessage<CatalogError>(HasSubstr("cannot open")));
    MessageCatalog::setCatalogRoot("");
    // The variable must be cleared too, because it can supply a root when none has been set.
    vy::testing::ScopedEnv env("FL_I18N_CATALOG_ROOT", std::nullopt);
    EXPECT_THAT([] { (void)MessageCatalog::openCatalog("trelvo_addons:addonsManager"); },
                testing::ThrowsMessage<CatalogError>(HasSubstr("no catalogue root")));
}

TEST_F(CatalogRoot, EnvironmentGivesTheRootWhenNoneIsSet) {
    write("k=v\n");
    MessageCatalog::setCatalogRoot("");
    vy::testing::ScopedEnv env("FL_I18N_CATALOG_ROOT", root_.path());
    EXPECT_EQ(MessageCatalog::openCatalog("trelvo_addons:addonsManager")->get_message("k"), u"v");
}

TEST_F(CatalogRoot, IdentifiersThatCouldLeaveTheRootAreRefused) {
    // These cover a missing or second colon, an empty half, path separators, dots and a space. The
    // refusal is std::invalid_argument, not the CatalogError expected for unreadable files.
    for (const char* id : {"", "trelvo_addons", ":x", "x:", "../x:y", "x:../y", "x:y:z", "x/y:z", "a b:c"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW((void)MessageCatalog::openCatalog(id), std::invalid_argument);
    }
}

TEST_F(CatalogRoot, FileBeyondTheBoundIsRefused) {
    // One byte over the limit. The content is a single comment line, so its size is the only thing
    // to object to.
    write(std::string(MessageCatalog::kMaxCatalogBytes + 1, '#'));
    EXPECT_THAT([] { (void)MessageCatalog::openCatalog("trelvo_addons:addonsManager"); },
                testing::ThrowsMessage<CatalogError>(HasSubstr("larger than")));
}

TEST(MessageCatalogParse, MalformedLinesNameTheLineAndReason) {
    struct Case {
        std::string text;
        std::string why;
    };
    const Case cases[] = {
        {"ok=1\nno equals sign\n", ":2: no '='"},
        {"=value\n", "not a message identifier"},
        {"1abc=value\n", "not a message identifier"},
        {"a b=value\n", "not a message identifier"},
        {"k=1\nk=2\n", "given twice"},
        {"k=bad \\t escape\n", "unknown escape \\t"},
        {"k=trailing\\", "backslash at the end"},
        {"k=\xC3(\n", "not UTF-8"},
        {std::string("k=a\0b\n", 6), "NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT([&] { (void)MessageCatalog::parse(c.text, "test.msgcat"); },
                    testing::ThrowsMessage<CatalogError>(HasSubstr(c.why)));
    }
}

}  // namespace
