// The key-value storage across processes: restarts, a sync killed at random
// points, and syncs onto a full or read-only file system (private mount
// namespaces, since tests run as root and chmod would prove nothing).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include <ara/per/key_value_storage.h>

#include "KvTestSupport.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/Process.h"

using ara::core::InstanceSpecifier;
using ara::per::PerErrc;
using ara::per::PerStorage;
using ara::per::test::rowsOf;

namespace {

const char* const kSpec = "App/Port/kvs";

// Child-side check: says what failed and yields the given exit code.
int check(bool ok, const std::string& what, int code) {
    if (ok) return 0;
    std::cerr << what << std::endl;
    return code;
}

// Rewrites every key with the round number until killed.
[[noreturn]] void syncForever(int keys) {
    PerStorage storage{InstanceSpecifier(kSpec)};
    if (!storage.Initialize()) _exit(3);
    for (long round = 1;; ++round) {
        // All keys of a round get the same value, such as "r7" and 100 dots. Two different values
        // in the database therefore mean that a sync was stored in part.
        const std::string value = "r" + std::to_string(round) + std::string(100, '.');
        for (int k = 0; k < keys; ++k) (void)storage.SetValue("k" + std::to_string(k), value);
        if (!storage.SyncToStorage()) _exit(4);
    }
}

}  // namespace

TEST(KeyValueRestart, SyncedChangesSurviveAndUnsyncedOnesAreLost) {
    ara::per::test::StorageHome home;
    // The codes 1 and 2 tell which step failed. On return the storage is destroyed with "unsynced"
    // still pending, so the test also shows that the destructor does not sync.
    auto child = vy::testing::runInChild([] {
        PerStorage storage{InstanceSpecifier(kSpec)};
        if (!storage.Initialize()) return 1;
        (void)storage.SetValue("synced", "yes");
        if (!storage.SyncToStorage()) return 2;
        (void)storage.SetValue("unsynced", "lost");
        return 0;
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << child.err;
    PerStorage storage{InstanceSpecifier(kSpec)};
    ASSERT_TRUE(storage.Initialize().HasValue());
    EXPECT_EQ(storage.GetAllKeys().Value(), std::vector<std::string>{"synced"});
}

TEST(KeyValueKill, AKilledSyncLeavesThePreviousOrTheNewStateAndTheNextSyncWorks) {
    // One home serves all the attempts, so each child starts on whatever the killed one before it
    // and the check after it have left.
    ara::per::test::StorageHome home;
    constexpr int kKeys = 50;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delayUs(0, 30000);
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        // No storage is open in the parent at this point, as the one below ends with its round.
        // SQLite connections must not be carried across a fork.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) syncForever(kKeys);
        // A random point of the loop: the kill may hit any statement of a sync.
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, and its file locks with it, before the parent
        // opens the same database.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that ended by itself failed to initialize or to sync, with code 3 or 4, and such
        // a round would prove nothing about the kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

        PerStorage storage{InstanceSpecifier(kSpec)};
        ASSERT_TRUE(storage.Initialize().HasValue());
        const auto keys = storage.GetAllKeys().Value();
        // Empty is right if the kill came before the first sync was complete. Otherwise the 50
        // keys must be there together, since a sync is stored as a whole.
        ASSERT_TRUE(keys.empty() || keys.size() == kKeys) << keys.size() << " keys";
        std::string first;
        for (const auto& key : keys) {
            std::string value;
            ASSERT_TRUE(storage.GetValue(key, value));
            // The values of a round are never empty, so the first key sets the text that the
            // others have to match.
            if (first.empty()) first = value;
            ASSERT_EQ(value, first) << "rows of two syncs mixed";
        }
        (void)storage.SetValue("after", "kill");
        // Shows that the database still takes writes after the kill. The extra key is removed and
        // synced again, or the next attempt would count 51 keys, or 1, instead of 50 or none.
        ASSERT_TRUE(storage.SyncToStorage().HasValue());
        ASSERT_TRUE(storage.RemoveKey("after").HasValue());
        ASSERT_TRUE(storage.SyncToStorage().HasValue());
    }
    EXPECT_EQ(ara::per::test::sqlite3Out(home.db(kSpec), "PRAGMA integrity_check;"), "ok\n");
}

class KeyValueFileSystem : public ::testing::TestWithParam<std::string> {};

// A sync onto a full or read-only file system fails as a whole: the file keeps
// its bytes, the cache keeps the changes, and once the space or the write
// access is back the same changes sync.
TEST_P(KeyValueFileSystem, SyncFailsKeepsThePreviousStateAndRetriesLater) {
    ara::per::test::StorageHome home;
    const bool full = GetParam() == "full";
    const std::string folder = home.home() + "/.local/ara/per";
    // Made before the child starts, because a mount needs an existing folder to go on.
    std::filesystem::create_directories(folder);
    const std::string db = home.db(kSpec);
    auto child = vy::testing::runInChild([&]() -> int {
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        if (full) {
            if (int rc = vy::testing::childExitCode(vy::testing::mountTmpfs(folder, "512k"))) return rc;
        }
        PerStorage storage{InstanceSpecifier(kSpec)};
        if (int rc = check(storage.Initialize().HasValue(), "initialize failed", 10)) return rc;
        (void)storage.SetValue("gone", "1");
        (void)storage.SetValue("kept", "old");
        if (int rc = check(storage.SyncToStorage().HasValue(), "first sync failed", 11)) return rc;
        // Read after the first sync, so the failed one is measured against a database that already
        // holds "gone" and "kept".
        const std::string bytesBefore = vy::testing::readFile(db);
        const std::string rowsBefore = rowsOf(db);

        // From here the database folder takes no more data, after the first sync had to succeed on
        // it.
        if (full) {
            if (int rc = vy::testing::childExitCode(vy::testing::fillFileSystem(folder + "/filler"))) return rc;
        } else if (int rc = vy::testing::childExitCode(vy::testing::bindMount(folder, folder, true))) {
            return rc;
        }
        (void)storage.RemoveKey("gone");
        (void)storage.SetValue("kept", "new");
        (void)storage.SetValue("big", std::string(300000, 'b'));
        // Covers a removal, an update and an insert of 300000 bytes in one go, so a sync that is
        // applied in part would show in the rows.
        auto failed = storage.SyncToStorage();
        if (int rc = check(!failed && failed.Error() == ara::per::MakeErrorCode(PerErrc::kStorageFailure),
                           "the sync did not fail with kStorageFailure", 12))
            return rc;
        if (int rc = check(vy::testing::readFile(db) == bytesBefore, "the database file changed", 13)) return rc;
        // The rows are read as well as the bytes, because SQLite may take a journal left beside
        // the file into account when it opens the database.
        if (int rc = check(rowsOf(db) == rowsBefore, "the rows changed: " + rowsOf(db), 14)) return rc;
        std::string kept;
        // The failed sync must not roll the cache back: it still answers "new" while the database
        // holds "old".
        if (int rc = check(storage.GetValue("kept", kept) && kept == "new", "the cache lost the change", 15)) return rc;

        if (full) {
            std::filesystem::remove(folder + "/filler");
        } else if (::umount(folder.c_str()) != 0) {
            std::cerr << "umount: " << std::strerror(errno) << std::endl;
            return 16;
        }
        (void)storage.RemoveKey("big");
        // Without "big" the retry has just the removal of "gone" and the update of "kept" to
        // write. Neither is set again, so both must come from what the failed sync left pending.
        if (int rc = check(storage.SyncToStorage().HasValue(), "the retried sync failed", 17)) return rc;
        // One row is left: "gone" is deleted and 6E6577 is "new". The text for the failure is
        // built in any case, as it is an argument of the call.
        return check(rowsOf(db) == "kept|blob|6E6577\n", "after the retry: " + rowsOf(db), 18);
    });
    VY_SKIP_IF_NOT_PERMITTED(child);
    EXPECT_TRUE(child.exited && child.exitCode == 0) << "exit " << child.exitCode << "\n" << child.err;
}

INSTANTIATE_TEST_SUITE_P(Kind, KeyValueFileSystem, ::testing::Values("full", "readonly"),
                         [](const auto& info) { return info.param; });
