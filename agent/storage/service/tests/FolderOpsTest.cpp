// Listing, removal and modification times on real folders, and the
// refusals of a read-only or full file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <set>

#include "EngineFixture.h"
#include "vy/testing/Sandbox.h"

namespace agent::persistentstorage::test {
namespace {

namespace stdfs = std::filesystem;
using agent::persistentstorageinterfaces::FileNotFound;
using agent::persistentstorageinterfaces::FolderNotFound;
using agent::persistentstorageinterfaces::ResourceNotFound;
using Listing = std::vector<std::pair<std::string, bool>>;

template <typename E>
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}

class FolderOps : public EngineTest {
protected:
    std::set<std::pair<std::string, bool>> list(const std::string& filter, const std::string& folder = "l") {
        auto entries = engine->listFolderContents(folder, "", StorageRoot::User, std::regex(filter), {});
        return {entries.begin(), entries.end()};
    }
};

TEST_F(FolderOps, ListingMatchesWholeNamesCaseSensitively) {
    stdfs::create_directories(user + "/l/sub");
    for (const char* name : {"a.txt", "B.TXT", "txt", "notes.txt.bak"}) vy::testing::writeFile(user + "/l/" + name, "");
    using S = std::set<std::pair<std::string, bool>>;
    struct Case {
        std::string filter;
        S expected;
    } cases[] = {
        {".*", {{"a.txt", false}, {"B.TXT", false}, {"txt", false}, {"notes.txt.bak", false}, {"sub", true}}},
        {"", {}},
        {"txt", {{"txt", false}}},
        {".*\\.txt", {{"a.txt", false}}},
        {".*\\.TXT", {{"B.TXT", false}}},
        {"s.b", {{"sub", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(list(c.filter), c.expected);
    }
}

TEST_F(FolderOps, ListingThousandsOfEntriesAndTheRootItself) {
    stdfs::create_directories(user + "/l");
    for (int i = 0; i < 3000; ++i) vy::testing::writeFile(user + "/l/e" + std::to_string(i), "");
    EXPECT_EQ(list(".*").size(), 3000u);
    EXPECT_EQ(list("e29..").size(), 100u);
    EXPECT_EQ(list("e3000"), (std::set<std::pair<std::string, bool>>{}));
    const auto atRoot = engine->listFolderContents("", "", StorageRoot::User, std::regex(".*"), {});
    EXPECT_EQ(atRoot, (Listing{{"l", true}}));
}

TEST_F(FolderOps, ListingAFileOrNothingIsNotAFolder) {
    vy::testing::writeFile(user + "/f", "");
    EXPECT_EQ(errorOf<FolderNotFound>([&] { list(".*", "f"); }), user + "/f is not a folder");
    EXPECT_EQ(errorOf<FolderNotFound>([&] { list(".*", "none"); }), user + "/none is not a folder");
}

TEST_F(FolderOps, RemovingFoldersAndFiles) {
    stdfs::create_directories(user + "/t/a/b/c/d/e");
    vy::testing::writeFile(user + "/t/a/b/c/d/e/leaf", "x");
    vy::testing::writeFile(user + "/t/file", "x");
    EXPECT_EQ(errorOf<FolderNotFound>([&] { engine->removeFolder("t", "file", StorageRoot::User, {}); }),
              user + "/t/file is not a folder");
    EXPECT_EQ(errorOf<FileNotFound>([&] { engine->removeFile("t", "a", StorageRoot::User, {}); }),
              user + "/t/a is not a file");
    EXPECT_EQ(errorOf<FileNotFound>([&] { engine->removeFile("t", "gone", StorageRoot::User, {}); }),
              user + "/t/gone is not a file");
    engine->removeFile("t", "file", StorageRoot::User, {});
    EXPECT_FALSE(stdfs::exists(user + "/t/file"));
    engine->removeFolder("t", "a", StorageRoot::User, {});
    EXPECT_FALSE(stdfs::exists(user + "/t/a"));
    EXPECT_TRUE(stdfs::is_directory(user + "/t"));
}

TEST_F(FolderOps, ARootItselfIsNeverRemoved) {
    vy::testing::writeFile(user + "/keep", "x");
    stdfs::create_directory(dir / "custom");
    const auto custom = engine->addCustomRootFolder(u(dir / "custom"));
    struct Case {
        std::string folder, path;
    } cases[] = {{"", ""}, {"", "."}, {"", "/"}, {"a/..", ""}, {"", "a/.."}, {".", "./"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + " | " + c.path);
        EXPECT_THROW(engine->removeFolder(c.folder, c.path, StorageRoot::User, {}), std::runtime_error);
        EXPECT_THROW(engine->removeFolder(c.folder, c.path, StorageRoot::Factory, {}), std::runtime_error);
        EXPECT_THROW(engine->removeFolder(c.folder, c.path, StorageRoot::Custom, custom), std::runtime_error);
    }
    EXPECT_TRUE(stdfs::exists(user + "/keep"));
    EXPECT_TRUE(stdfs::is_directory(factory));
    EXPECT_TRUE(stdfs::is_directory(dir / "custom"));
}

TEST_F(FolderOps, ModificationTimesAreSetAndReadBack) {
    vy::testing::writeFile(user + "/a/b.txt", "x");
    const auto t = boost::posix_time::from_iso_string("20200229T235959.123456");
    engine->setLastModified("a", "b.txt", StorageRoot::User, t, {});
    EXPECT_EQ(engine->getLastModified("a", "b.txt", StorageRoot::User, {}), t);
    const auto folderTime = boost::posix_time::from_iso_string("19991231T000000");
    engine->setLastModified("", "a", StorageRoot::User, folderTime, {});
    EXPECT_EQ(engine->getLastModified("a", "", StorageRoot::User, {}), folderTime);
}

TEST_F(FolderOps, MissingEntriesNameTheRequestedPath) {
    EXPECT_EQ(errorOf<ResourceNotFound>([&] { engine->getLastModified("x", "a/b.txt", StorageRoot::User, {}); }),
              "a/b.txt does not exist");
    EXPECT_EQ(errorOf<ResourceNotFound>([&] {
                  engine->setLastModified("x", "a/b.txt", StorageRoot::User, boost::posix_time::from_time_t(0), {});
              }),
              "a/b.txt does not exist");
}

TEST_F(FolderOps, AnUnprivilegedServiceIsRefusedWhatItMayNotChange) {
    vy::testing::writeFile(user + "/locked/f", "x");
    stdfs::permissions(dir.path(), stdfs::perms::owner_all | stdfs::perms::others_exec);
    stdfs::permissions(user, stdfs::perms::owner_all | stdfs::perms::group_exec | stdfs::perms::others_exec);
    stdfs::permissions(user + "/locked", stdfs::perms::owner_all | stdfs::perms::others_exec);
    auto r = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::dropToNobody())) return rc;
        boost::uuids::uuid id;
        if (engine->openStream("locked", "new", std::ios::out, StorageRoot::User, id, {}) || !id.is_nil()) return 10;
        if (engine->openStream("fresh", "new", std::ios::out, StorageRoot::User, id, {})) return 11;
        try {
            engine->removeFile("locked", "f", StorageRoot::User, {});
            return 12;
        } catch (const fl::filesystem::FsysExceptionBase&) {
        }
        try {
            engine->removeFolder("", "locked", StorageRoot::User, {});
            return 13;
        } catch (const fl::filesystem::FsysExceptionBase&) {
        }
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(r);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << "failed check " << r.exitCode << ": " << r.err;
    EXPECT_TRUE(stdfs::exists(user + "/locked/f"));
}

TEST_F(FolderOps, AFullFileSystemFailsTheWriteThatCannotLand) {
    stdfs::create_directory(user + "/small");
    auto r = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        if (int rc = vy::testing::childExitCode(vy::testing::mountTmpfs(user + "/small", "64k"))) return rc;
        const auto id = open("small", "f", std::ios::out | std::ios::binary);
        if (id.is_nil()) return 10;
        const Bytes block(64 << 10, 'x');
        bool refused = false;
        for (int i = 0; i < 8 && !refused; ++i) {
            refused = !engine->write(id, block);
            engine->flush(id);
        }
        return refused ? 0 : 11;
    });
    VY_SKIP_IF_NOT_PERMITTED(r);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << "failed check " << r.exitCode << ": " << r.err;
}

}  // namespace
}  // namespace agent::persistentstorage::test
