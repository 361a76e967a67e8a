/*
 * Checks the values that AddOnManagementMetadata derives from disk or from extension metadata:
 * code files, installed date, and the callbacks for getting started and documentation. Relative
 * paths resolve against the resources folder below the record's root, so tests build such a tree
 * in a temporary folder, or use an invented root where no file is read. An info file starts a
 * chain of two XML files: its help_location names a folder, and the first tocitem of that folder's
 * helptoc.xml names the page. Failing input is also checked for what it leaves behind, since some
 * setters keep the old value and others have already replaced it.
 */
#include <algorithm>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RecordTestSupport.h"
#include "addons/AddOnManagementMetadata.h"
#include "fl/i18n/utf.h"
#include "foundation/storage/provider/StorageSystem.h"
#include "qv/xmlutils/LibXML2Utils.h"
#include "vy/testing/Sandbox.h"

using addons::AddOnManagementMetadata;
using addons::test::CatalogRoot;
using addons::test::ChannelCapture;
using addons::test::obj;
using addons::test::text;
using foundation::json::Object;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

fl::filesystem::upath upath(const std::string& p) { return fl::filesystem::upath(fl::i18n::utf8_to_ustring(p)); }

// Makes each prefix of the path in turn; in the last pass pos is npos and substr yields the full
// path. Errors are ignored because most prefixes exist already, so a real failure surfaces only
// when a file is written there.
void mkdirs(const std::string& path) {
    std::string sofar;
    for (std::size_t pos = 0; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        sofar = path.substr(0, pos);
        ::mkdir(sofar.c_str(), 0755);
    }
}

void touch(const std::string& path) { vy::testing::writeFile(path, ""); }

// Goes through toJson because getCodeFiles gives full paths and not names. The names are sorted
// since a folder scan has no guaranteed order.
std::vector<std::string> sortedNames(const AddOnManagementMetadata& r) {
    std::vector<std::string> names;
    // A named object is needed: the loop below refers to an array inside it, and a temporary would
    // be gone before the first pass.
    const Object form = r.toJson();
    for (const auto& f : form.at("codeFiles").getArray()) names.push_back(f["fileName"].getString());
    std::sort(names.begin(), names.end());
    return names;
}

class CodeFolder : public testing::Test {
protected:
    vy::testing::TempDir dir_{"codefiles"};
};

TEST_F(CodeFolder, ScanMatchesSuffixesCaseSensitivelyFoldersIncludedLinksNotFollowed) {
    const std::string root = dir_ / "addon";
    // pkg.m is a folder with a matching suffix. It has to be listed itself and also searched for
    // what lies below it.
    mkdirs(root + "/sub/pkg.m/deep");
    mkdirs(dir_ / "outside");
    // b.M differs only in case, j.mm and k.tvxx go on past a known suffix, and m has no dot, so
    // none of them match. The bare .m does, because the suffix may be the whole name.
    for (const char* f :
         {"a.m", "b.M", "c.tvx", "d.txt", "e.tvapp", "f.tvd", "g.zov", "h.wmd", "i.wmx", "j.mm", "k.tvxx", "m", ".m"})
        touch(root + "/" + f);
    touch(root + "/sub/e.tvd");
    touch(root + "/sub/pkg.m/deep/z.zov");
    touch(dir_ / "outside/hidden.m");
    ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (root + "/linked").c_str()), 0);
    // A link is judged by its own name: linked.m is listed and linked is not. hidden.m, which lies
    // behind both, must not appear.
    ASSERT_EQ(::symlink((dir_ / "outside").c_str(), (root + "/linked.m").c_str()), 0);
    std::string deep = root;
    // Forty nested folders show that the scan does not stop at a small depth.
    for (int i = 0; i < 40; ++i) deep += "/n" + std::to_string(i);
    mkdirs(deep);
    touch(deep + "/bottom.wmx");

    AddOnManagementMetadata r;
    r.setCodeFiles(upath(root));
    // A dot sorts before letters, which puts .m first. The entry pkg.m is the folder, and z.zov
    // comes from inside it.
    EXPECT_THAT(sortedNames(r), ElementsAre(".m", "a.m", "bottom.wmx", "c.tvx", "e.tvapp", "e.tvd", "f.tvd", "g.zov",
                                            "h.wmd", "i.wmx", "linked.m", "pkg.m", "z.zov"));
    const auto paths = r.getCodeFiles();
    EXPECT_NE(std::find(paths.begin(), paths.end(), root + "/sub/pkg.m/deep/z.zov"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), deep + "/bottom.wmx"), paths.end());
}

TEST_F(CodeFolder, EmptyFolderGivesAnEmptyList) {
    AddOnManagementMetadata r;
    // Starts from a filled list, so the empty result shows a replacement and not just the initial
    // state.
    foundation::json::Array old{obj({{"fileName", "x.m"}, {"filePath", "/x.m"}})};
    r.setCodeFiles(old).setCodeFiles(upath(dir_.path()));
    EXPECT_TRUE(r.getCodeFiles().empty());
}

TEST_F(CodeFolder, MissingFolderKeepsThePreviousListWithTwoRecords) {
    ChannelCapture capture;
    AddOnManagementMetadata r;
    r.setCodeFiles(foundation::json::Array{obj({{"fileName", "x.m"}, {"filePath", "/x.m"}})});
    // A missing folder does not throw out of this setter. It keeps the list and logs twice: the
    // caught exception at 0x10 and a general message at 0x200.
    r.setCodeFiles(upath(dir_ / "absent"));
    EXPECT_THAT(r.getCodeFiles(), ElementsAre("/x.m"));
    ASSERT_EQ(capture.texts(0x10).size(), 1u);
    EXPECT_THAT(capture.texts(0x10)[0], testing::StartsWith("Exception caught: "));
    EXPECT_THAT(capture.texts(0x200), ElementsAre("Error populating code files list"));
}

TEST_F(CodeFolder, UnreadableSubfolderKeepsThePreviousList) {
    const std::string root = dir_ / "addon";
    mkdirs(root + "/locked");
    touch(root + "/ok.m");
    touch(root + "/locked/secret.m");
    // The unprivileged user of the child has to reach the add-on through the temporary folder, so
    // that is opened to 0755, while 0700 shuts the same user out of locked.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root + "/locked").c_str(), 0700), 0);
    // Giving up privileges cannot be undone within the process, so it happens in a child that
    // reports through its exit code.
    auto result = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody())) return rc;
        AddOnManagementMetadata r;
        r.setCodeFiles(foundation::json::Array{obj({{"fileName", "x.m"}, {"filePath", "/x.m"}})});
        r.setCodeFiles(upath(root));
        const auto files = r.getCodeFiles();
        // ok.m can be read, yet it must not show up: a scan that fails part way leaves the
        // previous list whole instead of storing a partial one.
        if (files.size() != 1 || files[0] != "/x.m") {
            fprintf(stderr, "the list changed to %zu entries\n", files.size());
            return 1;
        }
        return 0;
    });
    // Where the process may not change its user, the test is skipped, since the folder might then
    // be readable after all.
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
}

TEST(InstalledDateFromFile, IsTheModificationTimeInMillisecondsTruncatedTowardZero) {
    vy::testing::TempDir dir("installed");
    const std::string file = dir / "it's.json";
    vy::testing::writeFile(file, "{}");
    struct Case {
        struct timespec mtime;
        const char* expected;
    };
    // Nanoseconds count forward from the seconds even before 1970, so {-1, 500'000'000} is -0.5 s,
    // or -500 ms. {-2, 999'500'000} is -1000.5 ms, which becomes -1000 where rounding down would
    // give -1001. One nanosecond before zero becomes 0.
    const Case cases[] = {
        {{1700000000, 123'999'999}, "1700000000123"},
        {{0, 0}, "0"},
        {{0, 999'999}, "0"},
        {{-1, 500'000'000}, "-500"},
        {{-2, 999'500'000}, "-1000"},
        {{-1, 999'999'999}, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The first entry is the access time, left untouched by UTIME_OMIT; the second is the
        // modification time that the date is read from.
        const struct timespec times[2] = {{0, UTIME_OMIT}, c.mtime};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        AddOnManagementMetadata r;
        EXPECT_EQ(r.setInstalledDate(upath(file)).getInstalledDate(), c.expected);
    }
}

TEST(InstalledDateFromFile, MissingFileThrowsAndKeepsTheDate) {
    vy::testing::TempDir dir("installed");
    AddOnManagementMetadata r;
    r.setInstalledDate(42);
    // Unlike a missing code folder, a missing file throws here. The date is replaced only after
    // the file was read, so 42 survives.
    EXPECT_THROW(r.setInstalledDate(upath(dir / "absent")), foundation::storage::provider::StorageException);
    EXPECT_EQ(r.getInstalledDate(), "42");
}

// An absolute path is taken as it is, and an empty one stays empty instead of turning into the
// resources folder itself.
TEST(MetadataPaths, ResolveAgainstTheResourcesFolder) {
    AddOnManagementMetadata r(u"/addons/a", "id", "1");
    EXPECT_EQ(r.getAbsolutePathForMetadata("doc/info.xml").string(), u"/addons/a/resources/doc/info.xml");
    EXPECT_EQ(r.getAbsolutePathForMetadata("/opt/x.m").string(), u"/opt/x.m");
    EXPECT_TRUE(r.getAbsolutePathForMetadata("").empty());
}

TEST(GettingStarted, DerivedFromExtensionMetadata) {
    struct Case {
        const char* what;
        Object in;
        std::string expected;
    };
    // An external url beats url and is stored under the key url. A file gives an edit callback
    // only for .m and .tvx. A callback text replaces a derived link, except in the case where
    // gettingStartedInput is present too. Empty texts count as absent, and unknown keys are
    // dropped. A quote is doubled inside the quoted callback but stays single in the url value:
    // '1' becomes ''1'' only in the callback.
    const Case cases[] = {
        {"empty", Object{}, "{}"},
        {"only path", obj({{"path", "/p"}}), "{}"},
        {"external url wins over empty url", obj({{"url", ""}, {"externalDocumentationUrl", "https://e"}}),
         R"~({"callback":"web('https://e')","url":"https://e"})~"},
        {"external url wins over url", obj({{"url", "https://u"}, {"externalDocumentationUrl", "https://e"}}),
         R"~({"callback":"web('https://e')","url":"https://e"})~"},
        {"url, input and callback", obj({{"url", "https://u"}, {"gettingStartedInput", "G"}, {"callback", "K"}}),
         R"~({"callback":"web('https://u')","gettingStartedInput":"G","url":"https://u"})~"},
        {"only callback", obj({{"callback", "K()"}}), R"~({"callback":"K()"})~"},
        {"callback replaces the link", obj({{"url", "https://u"}, {"callback", "K()"}}),
         R"~({"callback":"K()","url":"https://u"})~"},
        {"m file", obj({{"file", "start.m"}}), R"~({"callback":"edit('/addons/a/resources/start.m')"})~"},
        {"tvx file", obj({{"file", "/abs/s.tvx"}}), R"~({"callback":"edit('/abs/s.tvx')"})~"},
        {"tvapp file", obj({{"file", "s.tvapp"}}), "{}"},
        {"txt file then callback", obj({{"file", "s.txt"}, {"callback", "K()"}}), R"~({"callback":"K()"})~"},
        {"empty texts", obj({{"url", ""}, {"file", ""}, {"gettingStartedInput", ""}, {"callback", ""}}), "{}"},
        {"other keys dropped", obj({{"other", "x"}, {"callback", "K()"}}), R"~({"callback":"K()"})~"},
        {"quote in url", obj({{"url", "https://x/?q='1'"}}),
         R"~({"callback":"web('https://x/?q=''1''')","url":"https://x/?q='1'"})~"},
        {"quote in path", obj({{"file", "it's.m"}}), R"~({"callback":"edit('/addons/a/resources/it''s.m')"})~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The root does not exist on disk, so these cases also show that the file is named in the
        // callback without a check that it is there.
        AddOnManagementMetadata r(u"/addons/a", "id", "1");
        EXPECT_EQ(text(r.setGettingStarted(c.in).getGettingStarted()), c.expected);
    }
}

TEST(GettingStarted, DecidingKeyOfAnotherKindFailsAfterEmptying) {
    // Each object holds one key that decides the outcome, with a value that is not a text.
    for (const Object& in : {obj({{"url", 5L}}), obj({{"externalDocumentationUrl", true}}), obj({{"file", Object{}}}),
                             obj({{"callback", 1.0}}), obj({{"gettingStartedInput", foundation::json::Array{}}})}) {
        AddOnManagementMetadata r;
        // Set beforehand to show that the old value is lost: the setter empties the object before
        // it looks at the new keys, so a failure leaves {} and not "old()".
        r.setGettingStartedTRELVOCallback("old()");
        EXPECT_THAT([&] { r.setGettingStarted(in); },
                    testing::ThrowsMessage<std::runtime_error>(HasSubstr("invalid conversion: ")));
        EXPECT_EQ(text(r.getGettingStarted()), "{}");
    }
}

TEST(Documentation, DerivedFromExtensionMetadata) {
    struct Case {
        const char* what;
        Object in;
        std::string expected;
        bool hasDocumentation;
    };
    // Unlike getting started, the given keys are copied, unknown ones included, and the callback
    // is added. docInput beats url, and its callback names the record's identifier, not the
    // docInput value. For a file the callback holds the resolved path while the key keeps the
    // relative one. An empty callback or info file counts as no documentation.
    const Case cases[] = {
        {"doc input and url", obj({{"docInput", "x"}, {"url", "https://u"}}),
         R"~({"callback":"doc('com.x''s.tools')","docInput":"x","url":"https://u"})~", true},
        {"file", obj({{"file", "doc/it's.pdf"}}),
         R"~({"callback":"open('/addons/a/resources/doc/it''s.pdf')","file":"doc/it's.pdf"})~", true},
        {"url", obj({{"url", "https://u/'"}}), R"~({"callback":"web('https://u/''')","url":"https://u/'"})~", true},
        {"callback", obj({{"callback", "K()"}, {"extra", 1L}}), R"~({"callback":"K()","extra":1})~", true},
        {"empty callback", obj({{"callback", ""}}), R"~({"callback":""})~", false},
        {"empty info file", obj({{"infoFile", ""}}), R"~({"infoFile":""})~", false},
        {"none", obj({{"path", "/p"}}), R"~({"path":"/p"})~", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AddOnManagementMetadata r(u"/addons/a", "com.x's.tools", "1");
        r.setDocumentation(c.in);
        EXPECT_EQ(text(r.getDocumentation()), c.expected);
        EXPECT_EQ(r.getHasDocumentation(), c.hasDocumentation);
        // An action is added only on the way through an info file, which none of these cases
        // takes.
        EXPECT_TRUE(r.getActions().empty());
    }
}

class HelpFiles : public testing::Test {
protected:
    // Members are initialised before the constructor body runs, so dir_ already exists here. Tests
    // rely on both folders being there when they write into them.
    HelpFiles() {
        mkdirs(dir_ / "addon/resources/doc");
        mkdirs(dir_ / "addon/resources/help/pages");
    }
    std::string resources(const std::string& rel) const { return dir_ / ("addon/resources/" + rel); }
    // The location is inserted without escaping. Quotes are legal in element text, but & or <
    // would be read as markup.
    void writeInfo(const std::string& location) {
        vy::testing::writeFile(resources("info.xml"), "<productinfo><name>n</name><help_location>" + location +
                                                          "</help_location></productinfo>");
    }
    // The folder has to exist already; this one writes only the file.
    void writeToc(const std::string& folder, const std::string& toc) {
        vy::testing::writeFile(resources(folder + "/helptoc.xml"), toc);
    }
    AddOnManagementMetadata record() const {
        return AddOnManagementMetadata(fl::i18n::utf8_to_ustring(dir_ / "addon"), "id", "1");
    }
    CatalogRoot catalog_;
    vy::testing::TempDir dir_{"help"};
};

TEST_F(HelpFiles, InfoFileOpensTheFirstTocTargetInTheHelpBrowserAndIgnoresUrl) {
    // deeper.html is nested and second.html comes later. Either one in the callback would mean
    // that the wrong tocitem was picked.
    writeToc("help/pages",
             "<toc><tocitem target=\"index.html\">x<tocitem target=\"deeper.html\"/></tocitem>"
             "<tocitem target=\"second.html\"/></toc>");
    // A leading slash does not make the location absolute; both spellings mean the folder below
    // resources.
    for (const char* location : {"help/pages", "/help/pages"}) {
        SCOPED_TRACE(location);
        writeInfo(location);
        auto r = record();
        r.setDocumentation(obj({{"infoFile", "info.xml"}, {"url", "https://ignored"}}));
        const std::string expected = "web(\"" + resources("help/pages/index.html") + "\", '-helpbrowser')";
        // Comparing the whole object shows that infoFile and url are both gone and only the
        // callback is left.
        EXPECT_EQ(text(r.getDocumentation()), text(obj({{"callback", expected}})));
        EXPECT_TRUE(r.getHasDocumentation());
        // An info file also adds an action with the same callback, so the two have to stay in
        // step.
        ASSERT_EQ(r.getActions().size(), 1u);
        EXPECT_EQ(r.getActions()[0]["id"].getString(), "openDocumentation");
        EXPECT_EQ(r.getActions()[0]["callback"].getString(), expected);
    }
}

TEST_F(HelpFiles, EmptyLocationOrTargetGiveTheFolderItself) {
    // The empty location makes the resources folder itself the help folder, so its table of
    // contents is expected there. With no target either, the callback names that folder without a
    // page.
    vy::testing::writeFile(resources("helptoc.xml"), "<toc><tocitem>no target</tocitem></toc>");
    writeInfo("");
    auto r = record();
    r.setDocumentation(obj({{"infoFile", "info.xml"}}));
    EXPECT_EQ(r.getDocumentation().at("callback").getString(),
              "web(\"" + dir_ / "addon/resources" + "\", '-helpbrowser')");
}

TEST_F(HelpFiles, QuotesInTheHelpLocationAreDoubled) {
    mkdirs(resources("say \"hi\""));
    writeToc("say \"hi\"", "<toc><tocitem target=\"it's.html\"/></toc>");
    writeInfo("say \"hi\"");
    auto r = record();
    r.setDocumentation(obj({{"infoFile", "info.xml"}}));
    // The path stands between double quotes in the callback, so only those are doubled. The single
    // quote in it's.html stays as it is.
    EXPECT_EQ(r.getDocumentation().at("callback").getString(),
              "web(\"" + resources("say \"\"hi\"\"/it's.html") + "\", '-helpbrowser')");
}

TEST_F(HelpFiles, MissingElementsOrBadFilesFail) {
    struct Case {
        const char* what;
        std::string info;
        std::string toc;
        std::string error;
    };
    // A valid pair. Each case below spoils one half and keeps the other, so the error can be
    // traced to a single file.
    const std::string info = "<i><help_location>help/pages</help_location></i>";
    const std::string toc = "<toc><tocitem target=\"a.html\"/></toc>";
    // The deeper cases hold the right element one level too low: only direct children of the root
    // element are accepted. An element that is not found and a file that cannot be parsed give
    // different messages, and a missing file counts as one that cannot be read.
    const Case cases[] = {
        {"no help_location", "<i><name>x</name></i>", toc, "Metadata file does not contain requested element"},
        {"help_location deeper", "<i><x><help_location>help/pages</help_location></x></i>", toc,
         "Metadata file does not contain requested element"},
        {"no tocitem", info, "<toc><entry/></toc>", "Metadata file does not contain requested element"},
        {"tocitem deeper", info, "<toc><x><tocitem target=\"a.html\"/></x></toc>",
         "Metadata file does not contain requested element"},
        {"info not well formed", "<i><help_location>", toc, "Failed to read XML file"},
        {"toc not well formed", info, "<toc>", "Failed to read XML file"},
        {"toc missing", info, "", "Failed to read XML file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vy::testing::writeFile(resources("info.xml"), c.info);
        ::unlink(resources("help/pages/helptoc.xml").c_str());
        // An empty toc stands for no file. The one from the previous case has just been removed,
        // so it cannot be picked up by mistake.
        if (!c.toc.empty()) writeToc("help/pages", c.toc);
        auto r = record();
        EXPECT_THAT(
            [&] {
                r.setDocumentation(obj({{"infoFile", "info.xml"}}));
            },
            testing::ThrowsMessage<std::runtime_error>(HasSubstr(c.error)));
        EXPECT_TRUE(r.getActions().empty());
        // The keys were copied before the XML was read, so the info file entry remains, without a
        // callback and without an action.
        EXPECT_EQ(text(r.getDocumentation()), R"~({"infoFile":"info.xml"})~");
    }
}

TEST_F(HelpFiles, ExternalEntityInTheInfoFileIsNotExpanded) {
    vy::testing::writeFile(resources("secret.txt"), "SECRET");
    // The entity refers to a file next to the info file. If it were expanded, the text of that
    // file would become part of the help location.
    vy::testing::writeFile(resources("info.xml"), "<!DOCTYPE i [<!ENTITY e SYSTEM \"" + resources("secret.txt") +
                                                      "\">]><i><help_location>help/pages&e;</help_location></i>");
    writeToc("help/pages", "<toc><tocitem target=\"a.html\"/></toc>");
    auto r = record();
    // Both outcomes are accepted, a callback without the entity or a failure. In either case the
    // file's text must not come out, not even in the error message.
    try {
        r.setDocumentation(obj({{"infoFile", "info.xml"}}));
        EXPECT_THAT(r.getDocumentation().at("callback").getString(), testing::Not(HasSubstr("SECRET")));
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), testing::Not(HasSubstr("SECRET")));
    }
}

TEST(Documentation, DecidingKeyOfAnotherKindFailsAfterTheCopy) {
    for (const Object& in : {obj({{"docInput", 1L}}), obj({{"file", true}}), obj({{"infoFile", Object{}}}),
                             obj({{"url", 2.0}}), obj({{"callback", foundation::json::Array{}}})}) {
        AddOnManagementMetadata r;
        EXPECT_THAT([&] { r.setDocumentation(in); },
                    testing::ThrowsMessage<std::runtime_error>(HasSubstr("invalid conversion: ")));
        // The copy is made before the deciding key is converted, so the record keeps the wrong
        // input. This differs from getting started, which is left empty, and it is why the flag
        // has to be checked separately.
        EXPECT_EQ(text(r.getDocumentation()), text(in));
        EXPECT_FALSE(r.getHasDocumentation());
    }
}

}  // namespace
