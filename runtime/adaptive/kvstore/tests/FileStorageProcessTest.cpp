// The file storage on a full or read-only file system, in a private mount
// namespace of a child process.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include <ara/per/file_storage.h>

#include "KvTestSupport.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/Process.h"

using ara::core::InstanceSpecifier;
using ara::per::PerErrc;
using ara::per::test::rowsOf;

namespace {

// Gives 0 when the condition holds and the passed code when it does not, so a caller in the child
// can leave its lambda on any nonzero result. A gtest failure inside a child process would not
// reach the parent's test; the exit code and the text on std::cerr do, and the parent prints both.
int check(bool ok, const std::string& what, int code) {
    if (ok) return 0;
    std::cerr << what << std::endl;
    return code;
}

// Asks for the exact error code, not just for some failure. Error() is read only after the result
// is known to hold no value.
template <typename T>
bool isFailure(const ara::core::Result<T>& result, PerErrc code) {
    return !result && result.Error() == ara::per::MakeErrorCode(code);
}

}  // namespace

class FileStorageFileSystem : public ::testing::TestWithParam<std::string> {};

TEST_P(FileStorageFileSystem, FsyncFailsAndTheStoredFileStaysAsItWas) {
    ara::per::test::StorageHome home;
    const bool full = GetParam() == "full";
    const std::string folder = home.home() + "/.local/ara/per";
    std::filesystem::create_directories(folder);
    const std::string db = home.db("App/files");
    auto child = vy::testing::runInChild([&]() -> int {
        // Comes before any mount, since the mounts made below must stay inside the child's own
        // namespace.
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        if (full) {
            // Mounted before the storage is opened, so that the database itself is created on the
            // small file system.
            if (int rc = vy::testing::childExitCode(vy::testing::mountTmpfs(folder, "256k"))) return rc;
        }
        auto opened = ara::per::OpenFileStorage(InstanceSpecifier("App/files"));
        if (int rc = check(opened.HasValue(), "open failed", 10)) return rc;
        auto& storage = *opened.Value();
        auto file = storage.OpenFileWriteOnly("f");
        if (int rc = check(file.HasValue(), "write open failed", 11)) return rc;
        *file.Value() << "old" << ara::per::flush;
        if (int rc = check(file.Value()->fsync().HasValue(), "first fsync failed", 12)) return rc;
        // Taken while the file system still works: the row of "f" holds "old", hex 6F6C64.
        const std::string before = rowsOf(db, "FILE_STORAGE");

        // The file system turns unwritable only now, after the open and the first fsync had to
        // succeed. Either way ends in the same state for the steps below: the database folder
        // takes no more data.
        if (full) {
            if (int rc = vy::testing::childExitCode(vy::testing::fillFileSystem(folder + "/filler"))) return rc;
        } else if (int rc = vy::testing::childExitCode(vy::testing::bindMount(folder, folder, true))) {
            return rc;
        }
        // Back to the start, so the 200000 bytes replace "old" in the copy. The copy lies in the
        // temp folder, not in the database folder, so it is the fsync that has to fail and not
        // this write.
        file.Value()->seek(ara::per::pos_type(0));
        *file.Value() << std::string(200000, 'n') << ara::per::flush;
        if (int rc = check(isFailure(file.Value()->fsync(), PerErrc::kStorageFailure),
                           "the fsync did not fail with kStorageFailure", 13))
            return rc;
        return check(rowsOf(db, "FILE_STORAGE") == before, "the stored file changed: " + rowsOf(db, "FILE_STORAGE"),
                     14);
    });
    // Stands before the expectation, because a child that was refused its mounts also ends with a
    // nonzero code and would count as a failure there.
    VY_SKIP_IF_NOT_PERMITTED(child);
    EXPECT_TRUE(child.exited && child.exitCode == 0) << "exit " << child.exitCode << "\n" << child.err;
}

// The parameter becomes the last part of the test name, in place of gtest's index. Such a name may
// hold only letters, digits and underscores, hence "readonly" without a hyphen.
INSTANTIATE_TEST_SUITE_P(Kind, FileStorageFileSystem, ::testing::Values("full", "readonly"),
                         [](const auto& info) { return info.param; });

// A copy that does not fit into the temp folder is not half made: the open
// fails with kStorageFailure and leaves no file behind.
TEST(FileStorageTempFolder, AFullTempFolderFailsTheOpenWithoutAPartialCopy) {
    ara::per::test::StorageHome home;
    auto child = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        {
            // This block closes the first storage before the temp folder is covered by a new
            // mount. The second open then has to make its copy of "big" afresh from the database.
            auto opened = ara::per::OpenFileStorage(InstanceSpecifier("App/files"));
            if (int rc = check(opened.HasValue(), "open failed", 10)) return rc;
            auto file = opened.Value()->OpenFileWriteOnly("big");
            if (int rc = check(file.HasValue(), "write open failed", 11)) return rc;
            *file.Value() << std::string(300000, 'b') << ara::per::flush;
            if (int rc = check(file.Value()->fsync().HasValue(), "fsync failed", 12)) return rc;
        }
        // 128k is 131072 bytes, less than the 300000 of "big", so the copy runs out of space
        // partway.
        if (int rc = vy::testing::childExitCode(vy::testing::mountTmpfs(home.tmp(), "128k"))) return rc;
        {
            auto opened = ara::per::OpenFileStorage(InstanceSpecifier("App/files"));
            if (int rc = check(opened.HasValue(), "reopen failed", 13)) return rc;
            if (int rc = check(isFailure(opened.Value()->OpenFileReadOnly("big"), PerErrc::kStorageFailure),
                               "the open did not fail with kStorageFailure", 14))
                return rc;
            // Folders are let through, as the storage is still open here and may keep its copy
            // folder. A plain file could only be the rest of the failed copy.
            for (const auto& e : std::filesystem::recursive_directory_iterator(home.tmp())) {
                if (!e.is_directory()) {
                    std::cerr << "left behind: " << e.path() << std::endl;
                    return 15;
                }
            }
        }
        // The storage is closed by now, so its folder has to be gone as well.
        return check(std::filesystem::is_empty(home.tmp()), "the copy folder stayed", 16);
    });
    VY_SKIP_IF_NOT_PERMITTED(child);
    EXPECT_TRUE(child.exited && child.exitCode == 0) << "exit " << child.exitCode << "\n" << child.err;
}
