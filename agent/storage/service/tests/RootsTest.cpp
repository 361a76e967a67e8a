// Roots, custom roots and the resolution of locations, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <filesystem>

#include "EngineFixture.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {
namespace {

namespace stdfs = std::filesystem;
using vy::testing::TempDir;

std::string runtimeError(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(Roots, MissingRootsWithTheirParentsPresentAreCreated) {
    TempDir dir;
    PersistentStorageServiceImpl engine(u(dir / "f"), u(dir / "u"), randomIds());
    EXPECT_TRUE(stdfs::is_directory(dir / "f"));
    EXPECT_TRUE(stdfs::is_directory(dir / "u"));
}

TEST(Roots, AFileWhereARootShouldBeIsRefusedWithItsText) {
    TempDir dir;
    vy::testing::writeFile(dir / "file", "x");
    EXPECT_EQ(runtimeError([&] { PersistentStorageServiceImpl(u(dir / "file"), u(dir / "u"), randomIds()); }),
              "Storage root is not a folder");
    EXPECT_FALSE(stdfs::exists(dir / "u")) << "the user root is looked at only after the factory root";
    EXPECT_EQ(runtimeError([&] { PersistentStorageServiceImpl(u(dir / "f"), u(dir / "file"), randomIds()); }),
              "User root is not a folder");
}

TEST(Roots, OnlyOneLevelIsCreated) {
    TempDir dir;
    EXPECT_THROW(PersistentStorageServiceImpl(u(dir / "a/b"), u(dir / "u"), randomIds()),
                 fl::filesystem::FsysExceptionBase);
}

TEST(Roots, ARootThatCannotBeCreatedFailsTheStart) {
    TempDir dir;
    stdfs::create_directory(dir / "ro");
    auto r = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        if (int rc = vy::testing::childExitCode(vy::testing::bindMount(dir / "ro", dir / "ro", true))) return rc;
        try {
            PersistentStorageServiceImpl engine(u(dir / "ro/factory"), u(dir / "user"), randomIds());
        } catch (const fl::filesystem::FsysExceptionBase&) {
            return stdfs::exists(dir / "user") ? 10 : 0;
        }
        return 11;
    });
    VY_SKIP_IF_NOT_PERMITTED(r);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << "failed check " << r.exitCode << ": " << r.err;
}

class Resolution : public EngineTest {};

// The path with "." and ".." folded and no trailing separator.
std::string normal(const std::string& p) {
    std::string s = stdfs::path(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

TEST_F(Resolution, LexicalWalkOfFolderAndPath) {
    struct Case {
        std::string folder, path, expected;  // expected below the user root; "!" + text: a violation
    } cases[] = {
        {"f", "a/../b", "f/b"},
        {"f", "./.", "f"},
        {"f", "", "f"},
        {"", "", ""},
        {"f", "/x", "f/x"},
        {"f", "//x", "f/x"},
        {"f", "/", "f"},
        {"/f", "x", "f/x"},
        {"a/b/..", "c", "a/c"},
        {"f", "a/../../x", "!a/../../x access violation"},
        {"f", "../x", "!../x access violation"},
        {"f", "/../x", "!/../x access violation"},
        {"..", "x", "!.. access violation"},
        {"a/../..", "", "!a/../.. access violation"},
        {"", "..", "!.. access violation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " | " + c.path);
        if (c.expected.rfind('!', 0) == 0) {
            EXPECT_EQ(runtimeError([&] { engine->resolvePath(c.folder, c.path, StorageRoot::User, {}); }),
                      c.expected.substr(1));
        } else {
            const auto resolved = engine->resolvePath(c.folder, c.path, StorageRoot::User, {});
            EXPECT_EQ(normal(utf8(resolved)), normal(user + "/" + c.expected));
        }
    }
}

TEST_F(Resolution, RootsAndCustomRootFallBack) {
    EXPECT_EQ(utf8(engine->resolvePath("f", "x", StorageRoot::Factory, {})), factory + "/f/x");
    EXPECT_EQ(utf8(engine->resolvePath("f", "x", StorageRoot::Custom, {})), user + "/f/x");
    EXPECT_EQ(utf8(engine->resolvePath("f", "x", StorageRoot::Custom, boost::uuids::random_generator()())),
              user + "/f/x");
    EXPECT_EQ(utf8(engine->resolvePath("f", "x", static_cast<StorageRoot>(7), {})), user + "/f/x");
}

TEST_F(Resolution, CustomRootsAreCanonicalAndForgotten) {
    stdfs::create_directories(dir / "real/custom");
    stdfs::create_directory_symlink(dir / "real", dir / "alias");
    const auto id = engine->addCustomRootFolder(u(dir / "alias//custom"));
    ASSERT_FALSE(id.is_nil());
    const std::string canonical = stdfs::canonical(dir / "real/custom").string();
    EXPECT_EQ(utf8(engine->resolvePath("f", "x", StorageRoot::Custom, id)), canonical + "/f/x");
    engine->removeCustomRootFolder(id);
    EXPECT_EQ(utf8(engine->resolvePath("f", "x", StorageRoot::Custom, id)), user + "/f/x");
    engine->removeCustomRootFolder(id);  // not registered: no error
}

TEST_F(Resolution, CustomRootsMustBeAbsoluteExistingFoldersOtherThanTheFileSystemRoot) {
    vy::testing::writeFile(dir / "file", "x");
    for (const std::string& refused : {std::string("relative/folder"), dir / "missing", dir / "file", std::string("/"),
                                       std::string("/.."), std::string("")}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(engine->addCustomRootFolder(u(refused)).is_nil());
    }
}

TEST_F(Resolution, LinksThatLeadOutOfTheRootAreRefused) {
    TempDir outside("outside");
    vy::testing::writeFile(outside / "secret", "s");
    stdfs::create_directories(user + "/f");
    stdfs::create_directory_symlink(outside.path(), user + "/f/out");
    stdfs::create_symlink(outside / "secret", user + "/f/secret");
    stdfs::create_directory_symlink("../..", user + "/f/up");
    stdfs::create_directory_symlink(user + "/f", user + "/f/inside");

    boost::uuids::uuid id;
    EXPECT_EQ(runtimeError([&] { (void)engine->openStream("f", "out/new", std::ios::out, StorageRoot::User, id, {}); }),
              "out/new access violation");
    EXPECT_FALSE(stdfs::exists(outside / "new"));
    EXPECT_EQ(runtimeError([&] { (void)engine->openStream("f", "secret", std::ios::out, StorageRoot::User, id, {}); }),
              "secret access violation");
    EXPECT_EQ(vy::testing::readFile(outside / "secret"), "s");
    EXPECT_EQ(runtimeError([&] { engine->listFolderContents("f/out", "", StorageRoot::User, std::regex(".*"), {}); }),
              "f/out access violation");
    EXPECT_EQ(runtimeError([&] { engine->getLastModified("f", "secret", StorageRoot::User, {}); }),
              "secret access violation");
    EXPECT_EQ(runtimeError([&] { engine->removeFolder("f", "out", StorageRoot::User, {}); }), "out access violation");
    EXPECT_EQ(runtimeError([&] { engine->removeFile("f", "out/secret", StorageRoot::User, {}); }),
              "out/secret access violation");
    // A link whose target stays inside the root works; a link climbing out does not.
    EXPECT_FALSE(open("f", "inside/ok", std::ios::out).is_nil());
    EXPECT_EQ(runtimeError([&] { engine->resolvePath("f", "up/user/x", StorageRoot::User, {}); }), "");
    EXPECT_EQ(runtimeError([&] { engine->resolvePath("f", "up/x", StorageRoot::User, {}); }), "up/x access violation");

    // The link itself may be removed; what it points to stays.
    engine->removeFile("f", "secret", StorageRoot::User, {});
    EXPECT_FALSE(stdfs::is_symlink(user + "/f/secret"));
    EXPECT_EQ(vy::testing::readFile(outside / "secret"), "s");
    engine->removeFile("f", "out", StorageRoot::User, {});
    EXPECT_TRUE(stdfs::exists(outside / "secret"));
}

TEST_F(Resolution, ADanglingLinkIsNeverWrittenThrough) {
    TempDir outside("outside");
    stdfs::create_directories(user + "/f");
    stdfs::create_symlink(outside / "made", user + "/f/dangling");
    stdfs::create_symlink("../../../outside-" + std::to_string(::getpid()), user + "/f/relative");
    struct Case {
        std::string path;
        std::ios_base::openmode mode;
    } cases[] = {
        {"dangling", std::ios::out},  {"dangling", std::ios::out | std::ios::trunc | std::ios::binary},
        {"dangling", std::ios::app},  {"dangling", std::ios::in | std::ios::out | std::ios::app},
        {"dangling/", std::ios::out}, {"relative", std::ios::out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.mode));
        boost::uuids::uuid id;
        EXPECT_EQ(runtimeError([&] { (void)engine->openStream("f", c.path, c.mode, StorageRoot::User, id, {}); }),
                  c.path + " access violation");
    }
    const auto reservation = engine->reserveSharedStream("f", "dangling", StorageRoot::User, {});
    boost::uuids::uuid id;
    EXPECT_EQ(runtimeError([&] { (void)engine->openSharedStream(reservation, std::ios::out, id); }),
              "dangling access violation");
    EXPECT_FALSE(stdfs::exists(outside / "made"));
    EXPECT_FALSE(stdfs::exists(dir / ("../outside-" + std::to_string(::getpid()))));
}

TEST_F(Resolution, ANulByteInANameIsRefusedBeforeAnythingIsTouched) {
    using namespace std::string_literals;
    stdfs::create_directories(user + "/f");
    vy::testing::writeFile(user + "/f/a", "kept");
    struct Case {
        std::string folder, path;
    } cases[] = {
        {"f", "a\0b"s}, {"f", "a\0"s}, {"f\0x"s, "a"}, {"f", "\0/../../x"s}, {"f\0/.."s, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.folder) + " | " + ::testing::PrintToString(c.path));
        const std::string refused =
            c.folder.find('\0') != std::string::npos ? "folder holds a NUL byte" : "path holds a NUL byte";
        boost::uuids::uuid id;
        EXPECT_EQ(
            runtimeError([&] { (void)engine->openStream(c.folder, c.path, std::ios::out, StorageRoot::User, id, {}); }),
            refused);
        EXPECT_EQ(runtimeError([&] { engine->removeFile(c.folder, c.path, StorageRoot::User, {}); }), refused);
        EXPECT_EQ(runtimeError([&] { engine->getLastModified(c.folder, c.path, StorageRoot::User, {}); }), refused);
    }
    EXPECT_EQ(vy::testing::readFile(user + "/f/a"), "kept");
}

}  // namespace
}  // namespace agent::persistentstorage::test
