/*
 * Drives the SQLite key-value store inside the test process and looks at its database from outside
 * with the sqlite3 tool, so cache and table are checked separately. Setting and removing keys
 * changes only the cache; SyncToStorage carries the changes into the table in one transaction, and
 * Initialize connects and loads. A restart is played by building a second store on the same path.
 * The expected checksum is static state shared by the stores of the process, so it has to be set
 * before the Initialize that should compare it.
 */
#include "KeyValueStorageImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "vy/testing/Sqlite3Tool.h"
#include "vy/testing/TempDir.h"

namespace fs = std::filesystem;
using vy::soa::per::KeyValueStorageImpl;
using vy::soa::per::PerErrc;

namespace {

// The database as the sqlite3 tool sees it.
using vy::testing::sqlite3Out;
using vy::testing::sqlite3Tool;

// gtest builds a new fixture for each test, so every test starts with a database path of its own.
// The members depend on their order: folder is made from dir, and path from folder. Nothing
// creates folder here, so a test begins without it.
class SqliteStore : public ::testing::Test {
protected:
    vy::testing::TempDir dir{"sqlitestore"};
    std::string folder = dir / "x/y";
    std::string path = folder + "/store.db";

    // quote() prints a blob as hex and a missing value as NULL, so the expected text shows the
    // type as well as the bytes: the value "1" appears as X'31'.
    std::string rows() { return sqlite3Out(path, "SELECT KEY, quote(VALUE) FROM KEYVALUESTORAGE ORDER BY KEY;"); }
    // Sorted, so that the comparisons do not depend on the order in which the store returns its
    // keys.
    static std::vector<std::string> keys(KeyValueStorageImpl& s) {
        std::vector<std::string> k;
        s.GetAllKeys(k);
        std::sort(k.begin(), k.end());
        return k;
    }
};

}  // namespace

TEST_F(SqliteStore, FirstInitializeCreatesFolderFileAndTable) {
    KeyValueStorageImpl s(path);
    // Constructing a store leaves the disk alone; the folder appears only with Initialize.
    EXPECT_FALSE(fs::exists(folder));
    // kNoStoredData is no failure here: it reports a store that was empty until now and is ready
    // for use.
    EXPECT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(sqlite3Out(path, ".schema"),
              "CREATE TABLE KEYVALUESTORAGE(KEY TEXT PRIMARY KEY NOT NULL, VALUE BLOB);\n");
    // Connected: a second Initialize neither reloads nor reports missing data.
    ASSERT_TRUE(sqlite3Tool(path, "INSERT INTO KEYVALUESTORAGE VALUES('outside', 'x');").ok);
    EXPECT_EQ(s.Initialize(false), PerErrc::kOk);
    // The row was inserted after the cache had been filled, so its absence shows that nothing was
    // reloaded. The new store below reads the table afresh and finds it.
    EXPECT_FALSE(s.KeyExists("outside"));
    KeyValueStorageImpl later(path);
    EXPECT_EQ(later.Initialize(false), PerErrc::kOk);
    EXPECT_TRUE(later.KeyExists("outside"));
}

TEST_F(SqliteStore, WithCallbackTheTableIsCommittedOnlyByTheFirstSync) {
    {
        KeyValueStorageImpl s(path);
        EXPECT_EQ(s.Initialize(true), PerErrc::kNoStoredData);
        // Destroyed without a sync: the table creation is not kept.
    }
    // The uncommitted CREATE TABLE went away with its connection, which is why the next Initialize
    // reports kNoStoredData once more.
    EXPECT_EQ(sqlite3Out(path, ".tables"), "");
    KeyValueStorageImpl s(path);
    EXPECT_EQ(s.Initialize(true), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("init", "1"), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    EXPECT_EQ(rows(), "init|X'31'\n");
}

// A creation left open by the callback is rolled back when the connection
// closes; the next connection creates the table itself, and its syncs must
// neither lose it nor try to create it a second time.
TEST_F(SqliteStore, ReconnectAfterAnUncommittedCreationStillSyncs) {
    // With false the second connection creates the table at once; with true it again leaves the
    // creation open until the first sync. Two syncs follow, because the first may have to finish
    // that creation while the second must work as an ordinary one. The last value "w" is X'77'.
    for (const bool callbackAgain : {false, true}) {
        fs::remove_all(folder);
        KeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(true), PerErrc::kNoStoredData);
        s.Close();
        EXPECT_EQ(s.Initialize(callbackAgain), PerErrc::kNoStoredData) << callbackAgain;
        ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk) << callbackAgain;
        ASSERT_EQ(s.SetValue("k", "w"), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk) << callbackAgain;
        EXPECT_EQ(rows(), "k|X'77'\n") << callbackAgain;
    }
}

TEST_F(SqliteStore, ValuesAreBlobsEmptyOnesNull) {
    // The length is given because the literal contains a zero byte, at which the plain constructor
    // would stop. The five bytes are 61 00 FF 20 7A, as the quoted row below shows.
    const std::string bytes("a\0\xFF z", 5);
    {
        KeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        ASSERT_EQ(s.SetValue("bytes", bytes), PerErrc::kOk);
        ASSERT_EQ(s.SetValue("empty", ""), PerErrc::kOk);
        ASSERT_EQ(s.SetValue("text", "hello"), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    }
    EXPECT_EQ(rows(), "bytes|X'6100FF207A'\nempty|NULL\ntext|X'68656C6C6F'\n");
    EXPECT_EQ(sqlite3Out(path, "SELECT typeof(KEY) FROM KEYVALUESTORAGE LIMIT 1;"), "text\n");
    KeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kOk);
    // Starts with other text, so that the empty result proves GetValue overwrote it.
    std::string v = "junk";
    EXPECT_EQ(s.GetValue("empty", v), PerErrc::kOk);
    EXPECT_EQ(v, "");
    EXPECT_EQ(s.GetValue("bytes", v), PerErrc::kOk);
    EXPECT_EQ(v, bytes);
}

TEST_F(SqliteStore, RemoveSetAndRemoveAllReachTheTable) {
    KeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    for (const char* k : {"a", "b", "c"}) ASSERT_EQ(s.SetValue(k, k), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    // Removed and set again before the sync: updated, not deleted.
    EXPECT_EQ(s.RemoveKey("a"), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("a", "again"), PerErrc::kOk);
    EXPECT_EQ(s.RemoveKey("b"), PerErrc::kOk);
    // The row of "b" is still in the table at this point; the answer comes from the cache, where
    // the key is already gone.
    EXPECT_EQ(s.RemoveKey("b"), PerErrc::kKeyNotFound);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    EXPECT_EQ(rows(), "a|X'616761696E'\nc|X'63'\n");
    EXPECT_EQ(s.RemoveAllKeys(), PerErrc::kOk);
    EXPECT_TRUE(keys(s).empty());
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    EXPECT_EQ(rows(), "");
}

TEST_F(SqliteStore, ChecksumRowStaysOutOfTheKeys) {
    {
        KeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
        s.SetStoredChecksum("sum1");
        EXPECT_TRUE(s.KeyExists("__per_schema_checksum__"));
        EXPECT_EQ(keys(s), std::vector<std::string>{"k"});
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    }
    EXPECT_EQ(rows(), "__per_schema_checksum__|X'73756D31'\nk|X'76'\n");
    KeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kOk);
    EXPECT_EQ(s.GetStoredChecksum(), "sum1");
    // After a load the checksum is available through GetStoredChecksum only, whereas before, in
    // the store that had just set it, KeyExists found it too.
    EXPECT_FALSE(s.KeyExists("__per_schema_checksum__"));
    EXPECT_EQ(keys(s), std::vector<std::string>{"k"});
}

// A store that already holds its checksum in the cache is checked again with a
// new one: the old row is removed with every key, and the new checksum must
// still reach the table, or the next start would find none and clear again.
TEST_F(SqliteStore, NewChecksumSurvivesTheClearingOfTheOldOne) {
    {
        vy::soa::per::StorageImpl::SetExpectedChecksum("c1");
        KeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
        vy::soa::per::StorageImpl::SetExpectedChecksum("c2");
        // The store is already connected, yet the new expected checksum makes this call compare
        // again: "c1" differs from "c2", so the keys are cleared. The table holds X'6332', which
        // is "c2", without a sync requested by the test.
        EXPECT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        EXPECT_EQ(rows(), "__per_schema_checksum__|X'6332'\n");
        // Cleared by hand and given a checksum again, before one sync.
        ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
        ASSERT_EQ(s.RemoveAllKeys(), PerErrc::kOk);
        s.SetStoredChecksum("c3");
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
        EXPECT_EQ(rows(), "__per_schema_checksum__|X'6333'\n");
    }
    // Equal to the checksum in the table, so the restarted store must report kOk. Had the row been
    // lost, the comparison would fail and give kNoStoredData.
    vy::soa::per::StorageImpl::SetExpectedChecksum("c3");
    KeyValueStorageImpl restarted(path);
    EXPECT_EQ(restarted.Initialize(false), PerErrc::kOk);
    EXPECT_EQ(restarted.GetStoredChecksum(), "c3");
}

TEST_F(SqliteStore, DiscardReloadsOrFailsWhenDisconnected) {
    KeyValueStorageImpl s(path);
    // Setting a value needs no connection, as it touches the cache alone. The discard then empties
    // that cache, but reports a failure because there is no table to reload from.
    ASSERT_EQ(s.SetValue("mem", "1"), PerErrc::kOk);
    EXPECT_EQ(s.DiscardPendingChanges(), PerErrc::kStorageFailure);
    EXPECT_TRUE(keys(s).empty());
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("a", "1"), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("b", "2"), PerErrc::kOk);
    ASSERT_EQ(s.RemoveKey("a"), PerErrc::kOk);
    EXPECT_EQ(s.DiscardPendingChanges(), PerErrc::kOk);
    // The reload undoes both kinds of change: the unsynced "b" is dropped and the removed "a"
    // returns.
    EXPECT_EQ(keys(s), std::vector<std::string>{"a"});
    // Nothing of the discarded changes reaches the table later.
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    EXPECT_EQ(rows(), "a|X'31'\n");
    s.Close();
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure);
}

TEST_F(SqliteStore, FailedSyncRollsBackWholeAndKeepsRemovedKeys) {
    {
        KeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        ASSERT_EQ(s.SetValue("gone", "1"), PerErrc::kOk);
        ASSERT_EQ(s.SetValue("kept", "1"), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    }
    KeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kOk);
    // The table refuses one key, so the sync fails after its deletions ran.
    ASSERT_TRUE(sqlite3Tool(path,
                            "CREATE TRIGGER refuse BEFORE INSERT ON KEYVALUESTORAGE WHEN NEW.KEY = 'bad' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok);
    EXPECT_EQ(s.RemoveKey("gone"), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("kept", "2"), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("bad", "x"), PerErrc::kOk);
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure);
    // One transaction: neither the deletion nor the update happened.
    EXPECT_EQ(rows(), "gone|X'31'\nkept|X'31'\n");

    ASSERT_TRUE(sqlite3Tool(path, "DROP TRIGGER refuse;").ok);
    // The failed sync kept its pending changes, so this retry needs no repeated calls: "gone" is
    // deleted, "kept" becomes X'32' and "bad" is inserted as X'78'.
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    EXPECT_EQ(rows(), "bad|X'78'\nkept|X'32'\n");
    // The removed key does not come back after a restart.
    KeyValueStorageImpl restarted(path);
    ASSERT_EQ(restarted.Initialize(false), PerErrc::kOk);
    EXPECT_EQ(keys(restarted), (std::vector<std::string>{"bad", "kept"}));
}

TEST_F(SqliteStore, UnusableDatabaseFileFailsToInitialize) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // In the first case the file exists but has no SQLite header. In the second a plain file takes
    // the name of the folder, so the database path below it cannot be created.
    const Case cases[] = {
        {"not a database",
         [&] {
             fs::create_directories(folder);
             vy::testing::writeFile(path, std::string(4096, 'z'));
         }},
        {"folder in the way",
         [&] {
             fs::create_directories(dir / "x");
             vy::testing::writeFile(folder, "file where the folder should be");
         }},
    };
    for (const auto& c : cases) {
        // Clearing happens before each case and not after it, so the file of the last case is
        // still there for the check behind the loop.
        fs::remove_all(dir / "x");
        c.make();
        KeyValueStorageImpl s(path);
        EXPECT_EQ(s.Initialize(false), PerErrc::kStorageFailure) << c.what;
        // Even after a failed Initialize the cache accepts values; the sync is what reports the
        // failure.
        ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
        EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure) << c.what;
    }
    // The foreign file is left as it was.
    EXPECT_EQ(vy::testing::readFile(folder), "file where the folder should be");
}

TEST_F(SqliteStore, ConcurrentWritersAndSyncsSeeAConsistentCache) {
    KeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    std::vector<std::thread> threads;
    // The two writers use separate key ranges, t0_0 to t0_199 and t1_0 to t1_199, so no pair
    // overwrites another and the final count must be 2 * 200 = 400.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 200; ++i)
                EXPECT_EQ(s.SetValue("t" + std::to_string(t) + "_" + std::to_string(i), "v"), PerErrc::kOk);
        });
    }
    threads.emplace_back([&s] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(s.SyncToStorage(), PerErrc::kOk);
    });
    for (auto& t : threads) t.join();
    // The syncing thread may finish before the writers do, so one more sync after the joins picks
    // up the remaining pairs.
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    EXPECT_EQ(sqlite3Out(path, "SELECT count(*) FROM KEYVALUESTORAGE;"), "400\n");
}
