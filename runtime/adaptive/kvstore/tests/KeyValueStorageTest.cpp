// The key-value storage on real SQLite databases below a HOME of the test.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <ara/per/key_value_storage.h>
#include <fl/i18n/utf.h>
#include <sqldb/SqlDatabaseInterface.h>

#include "KvTestSupport.h"

using ara::core::InstanceSpecifier;
using ara::per::PerErrc;
using ara::per::PerStorage;
using ara::per::test::failsWith;
using ara::per::test::rowsOf;

namespace {

// Each test has its own home, and with it a database of its own. Changes go through the storage,
// while rowsOf reads the file separately, so a test can tell what is cached from what is stored.
class KeyValue : public ::testing::Test {
protected:
    ara::per::test::StorageHome home;
    const std::string spec = "App/Port/kvs";
    std::string db() const { return home.db(spec); }

    // Hands the storage back even if Initialize failed, with the failure recorded. Destroying the
    // pointer closes it, which the tests use, through inner blocks, to force a reload from the
    // file.
    std::unique_ptr<PerStorage> open() const {
        auto storage = std::make_unique<PerStorage>(InstanceSpecifier(spec));
        auto initialized = storage->Initialize();
        EXPECT_TRUE(initialized.HasValue());
        return storage;
    }
    // Starts from a text that the tests do not expect, so a GetValue that leaves its argument
    // alone cannot pass for an empty value.
    static std::string valueOf(const PerStorage& storage, const std::string& key) {
        std::string value = "<unchanged>";
        EXPECT_TRUE(storage.GetValue(key, value)) << key;
        return value;
    }
};

}  // namespace

TEST(PerErrorDomain, NameIdentifierAndMessages) {
    const auto& domain = ara::per::GetPerErrorDomain();
    EXPECT_STREQ(domain.Name(), "ara::per Error Domain");
    EXPECT_EQ(domain.Id(), 1u);
    // Covers the codes 1 to 13 and, with 0, 14 and -1, the values just outside them. The texts are
    // compared byte for byte, so a change to a message in the domain has to be made here too.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Unknown error"},
        {1, "Requested storage location is not found or not configured in the AUTOSAR model"},
        {2, "The key was not found"},
        {3, "Opening the resource for writing failed because it is configured read-only"},
        {4,
         "A severe error which might happen during the operation, such as out of memory or writing/readingto the "
         "storage return an error."},
        {5,
         "The integrity of the storage could not be established.This can happen when the structure of a key value "
         "database is corrupted, or a read-only file has no content."},
        {6,
         "The validation of redundancy measures failed for a single key, for the whole key value data base or for a "
         "file"},
        {7, "The encryption or decryption failed for a single key, for the whole key value data base or for a file"},
        {8, "The provided data type does not match the stored data type"},
        {9, "The operation could not be performed because no initial value is available"},
        {10, "The operation could not be performed because the resource is currently busy"},
        {11, "Undefined error, implementation specific."},
        {12, "The allocated storage quota was exceeded, or memory could not be allocated"},
        {13, "The file was not found"},
        {14, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(domain.Message(c.code), c.text);
    }
    const auto code = ara::per::MakeErrorCode(PerErrc::kStorageBusy);
    // A code made without support data carries 0.
    EXPECT_EQ(code.SupportData(), 0);
    try {
        code.ThrowAsException();
    } catch (const ara::core::Exception& e) {
        EXPECT_EQ(e.Error(), code);
        // Compares addresses: the thrown error has to refer to the one domain object that
        // GetPerErrorDomain returns, not to a copy of it.
        EXPECT_EQ(&e.Error().Domain(), &domain);
    }
}

TEST_F(KeyValue, MissingKeysGiveKeyNotFoundAndLeaveTheOutTextAlone) {
    auto storage = open();
    auto has = storage->HasKey("k");
    // A missing key is an error here and not a value of false. HasKey gives a value for a present
    // key, and that value is true.
    EXPECT_TRUE(failsWith(has, PerErrc::kKeyNotFound));
    EXPECT_EQ(std::string(has.Error().Message().data()), "The key was not found");
    std::string value = "kept";
    // The result is false and the argument keeps its text, so a caller can put a default in before
    // the call.
    EXPECT_FALSE(storage->GetValue("k", value));
    EXPECT_EQ(value, "kept");
    EXPECT_TRUE(failsWith(storage->RemoveKey("k"), PerErrc::kKeyNotFound));

    ASSERT_TRUE(storage->SetValue("k", "v"));
    auto present = storage->HasKey("k");
    ASSERT_TRUE(present.HasValue());
    EXPECT_TRUE(present.Value());
    EXPECT_EQ(valueOf(*storage, "k"), "v");
    EXPECT_TRUE(storage->RemoveKey("k").HasValue());
    EXPECT_TRUE(failsWith(storage->HasKey("k"), PerErrc::kKeyNotFound));
}

TEST_F(KeyValue, SyncInsertsThenUpdatesAndAReopenReadsTheRows) {
    {
        auto storage = open();
        ASSERT_TRUE(storage->SetValue("a", "1"));
        ASSERT_TRUE(storage->SetValue("b", "2"));
        // The table already exists after Initialize, but both keys are still in the cache alone.
        EXPECT_EQ(rowsOf(db()), "") << "nothing is written before a sync";
        ASSERT_TRUE(storage->SyncToStorage().HasValue());
        EXPECT_EQ(rowsOf(db()), "a|blob|31\nb|blob|32\n");
        ASSERT_TRUE(storage->SetValue("a", "one"));
        ASSERT_TRUE(storage->SyncToStorage().HasValue());
        // Only "a" was set again: 6F6E65 is "one". The row of "b" must come through the second
        // sync as it was, and "a" must be updated, not added a second time.
        EXPECT_EQ(rowsOf(db()), "a|blob|6F6E65\nb|blob|32\n");
    }
    auto reopened = open();
    EXPECT_EQ(valueOf(*reopened, "a"), "one");
    EXPECT_EQ(valueOf(*reopened, "b"), "2");
}

TEST_F(KeyValue, AKeyRemovedAndSetAgainBeforeASyncKeepsItsRow) {
    auto storage = open();
    ASSERT_TRUE(storage->SetValue("k", "old"));
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    ASSERT_TRUE(storage->RemoveKey("k").HasValue());
    // The key now has a removal and a new value behind it while its row still exists. The sync has
    // to end with one updated row: a delete that came after the write would lose the value.
    ASSERT_TRUE(storage->SetValue("k", "new"));
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    EXPECT_EQ(rowsOf(db()), "k|blob|6E6577\n");
}

TEST_F(KeyValue, AnEmptyValueIsStoredAsNullAndReadsBackEmpty) {
    auto storage = open();
    ASSERT_TRUE(storage->SetValue("empty", ""));
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    EXPECT_EQ(rowsOf(db()), "empty|null|\n");
    // Reloads the cache from the database, so the two checks below see what was made of the NULL
    // and not the text that was set. The key must exist with an empty value, not be missing.
    ASSERT_TRUE(storage->DiscardPendingChanges().HasValue());
    EXPECT_TRUE(storage->HasKey("empty").HasValue());
    EXPECT_EQ(valueOf(*storage, "empty"), "");
}

TEST_F(KeyValue, ValuesHoldingEveryByteComeBackByteForByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The lengths are given explicitly, as a NUL inside a literal would otherwise end the text.
    const std::string values[] = {all, std::string(3, '\0'), std::string("a\0b", 3)};
    {
        auto storage = open();
        for (std::size_t i = 0; i < std::size(values); ++i)
            ASSERT_TRUE(storage->SetValue("k" + std::to_string(i), values[i]));
        ASSERT_TRUE(storage->SyncToStorage().HasValue());
    }
    // The type matters as well as the length: SQLite counts a text only up to its first NUL, but a
    // blob by its bytes. The values have 256, 3 and 3 bytes.
    EXPECT_EQ(
        ara::per::test::sqlite3Out(db(), "SELECT typeof(VALUE), length(VALUE) FROM DEFAULTKEYVALUETABLE ORDER BY KEY;"),
        "blob|256\nblob|3\nblob|3\n");
    // The first storage is closed by now, so the values come from the file and not from its cache.
    auto reopened = open();
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(valueOf(*reopened, "k" + std::to_string(i)), values[i]);
    }
}

TEST_F(KeyValue, RemoveAllKeysThenSyncDeletesEveryCachedRow) {
    auto storage = open();
    for (const char* k : {"x", "y", "z"}) ASSERT_TRUE(storage->SetValue(k, k));
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    ASSERT_TRUE(storage->RemoveAllKeys().HasValue());
    // The cache is empty at once, while the rows below are still there until the sync.
    EXPECT_TRUE(storage->GetAllKeys().Value().empty());
    EXPECT_EQ(rowsOf(db()), "x|blob|78\ny|blob|79\nz|blob|7A\n") << "removals wait for the sync";
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    EXPECT_EQ(rowsOf(db()), "");
}

TEST_F(KeyValue, GetAllKeysIsInAscendingByteOrder) {
    auto storage = open();
    // Set out of order on purpose. By bytes, "A" is 41, "B" 42, "a" 61, "b" 62, and the last key
    // begins with C3. Compared as signed chars, C3 would be negative and come first.
    for (const char* k : {"b", "\xC3\xA9", "A", "a", "B"}) ASSERT_TRUE(storage->SetValue(k, "v"));
    const std::vector<std::string> expected = {"A", "B", "a", "b", "\xC3\xA9"};
    EXPECT_EQ(storage->GetAllKeys().Value(), expected);
}

TEST_F(KeyValue, DiscardPendingChangesReturnsToTheDatabaseState) {
    auto storage = open();
    ASSERT_TRUE(storage->SetValue("kept", "1"));
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    ASSERT_TRUE(storage->SetValue("kept", "changed"));
    ASSERT_TRUE(storage->SetValue("added", "2"));
    // "kept" now has a change and then a removal pending, and "added" is new; the discard has to
    // undo all three.
    ASSERT_TRUE(storage->RemoveKey("kept").HasValue());
    ASSERT_TRUE(storage->DiscardPendingChanges().HasValue());
    EXPECT_EQ(storage->GetAllKeys().Value(), std::vector<std::string>{"kept"});
    EXPECT_EQ(valueOf(*storage, "kept"), "1");
    // The discarded work must also be gone from what is pending. A removal left over would delete
    // "kept" here, and an insert left over would add a second row.
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    EXPECT_EQ(rowsOf(db()), "kept|blob|31\n");
}

TEST_F(KeyValue, BeforeInitializeTheCacheIsEmptyAndSyncFailsWithoutWriting) {
    {
        auto storage = open();
        ASSERT_TRUE(storage->SetValue("stored", "1"));
        ASSERT_TRUE(storage->SyncToStorage().HasValue());
    }
    // Made without Initialize, so the row stored above is not in the cache and removing it reports
    // a missing key, although the database has it.
    PerStorage storage{InstanceSpecifier(spec)};
    EXPECT_TRUE(failsWith(storage.RemoveKey("stored"), PerErrc::kKeyNotFound));
    // The cache itself works before Initialize. It is the sync and the discard that need the
    // database, and they are refused without touching the row.
    ASSERT_TRUE(storage.SetValue("new", "2"));
    EXPECT_TRUE(failsWith(storage.SyncToStorage(), PerErrc::kStorageFailure));
    EXPECT_TRUE(failsWith(storage.DiscardPendingChanges(), PerErrc::kStorageFailure));
    EXPECT_EQ(rowsOf(db()), "stored|blob|31\n");
}

TEST_F(KeyValue, NeverSyncedStorageMakesNoFileBeforeInitialize) {
    PerStorage storage{InstanceSpecifier(spec)};
    ASSERT_TRUE(storage.SetValue("k", "v"));
    EXPECT_TRUE(failsWith(storage.SyncToStorage(), PerErrc::kStorageFailure));
    // Neither the constructor nor the refused sync may create the database file.
    EXPECT_FALSE(vy::testing::fileExists(db()));
}

// A sync that cannot take the write lock fails as a whole: the database keeps
// its rows, and the removal and the change are written by the next sync.
TEST_F(KeyValue, AFailedSyncChangesNothingAndKeepsItsWorkForTheNextOne) {
    auto storage = open();
    ASSERT_TRUE(storage->SetValue("gone", "1"));
    ASSERT_TRUE(storage->SetValue("kept", "1"));
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    ASSERT_TRUE(storage->RemoveKey("gone").HasValue());
    ASSERT_TRUE(storage->SetValue("kept", "2"));
    {
        // A second connection to the same file takes the lock, so the storage's own sync cannot
        // start writing.
        sqldb::SqlDatabaseInterface other;
        other.connect(fl::i18n::utf8_to_ustring(db()), false, 0);
        other.beginTransaction(sqldb::TRANSACTION_EXCLUSIVE);
        EXPECT_TRUE(failsWith(storage->SyncToStorage(), PerErrc::kStorageFailure));
        // Has to come before the rows are read: an exclusive transaction also keeps other
        // connections from reading in SQLite's rollback journal mode.
        other.rollbackTransaction();
    }
    EXPECT_EQ(rowsOf(db()), "gone|blob|31\nkept|blob|31\n");
    // Nothing is set or removed again before this call, so the delete of "gone" and the update of
    // "kept" to 32, "2", must have been kept from the failed sync.
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    EXPECT_EQ(rowsOf(db()), "kept|blob|32\n");
}

TEST_F(KeyValue, AFileThatIsNotADatabaseFailsInitializeAndStaysUntouched) {
    std::filesystem::create_directories(std::filesystem::path(db()).parent_path());
    const std::string junk = "this is not an SQLite database, just some text that is long enough.\n";
    vy::testing::writeFile(db(), junk);
    PerStorage storage{InstanceSpecifier(spec)};
    EXPECT_TRUE(failsWith(storage.Initialize(), PerErrc::kStorageFailure));
    // A failed Initialize leaves the storage without a database, so a sync is refused just as
    // before any Initialize, and the foreign file keeps its text.
    EXPECT_TRUE(failsWith(storage.SyncToStorage(), PerErrc::kStorageFailure));
    EXPECT_EQ(vy::testing::readFile(db()), junk);
}

// The table exists but has no VALUE column: the cache cannot be loaded, and
// Initialize says so instead of starting on a partial cache.
TEST_F(KeyValue, ACacheThatCannotBeLoadedFailsInitialize) {
    std::filesystem::create_directories(std::filesystem::path(db()).parent_path());
    ara::per::test::sqlite3Out(
        db(), "CREATE TABLE DEFAULTKEYVALUETABLE(KEY TEXT); INSERT INTO DEFAULTKEYVALUETABLE VALUES('k');");
    PerStorage storage{InstanceSpecifier(spec)};
    EXPECT_TRUE(failsWith(storage.Initialize(), PerErrc::kStorageFailure));
}

TEST_F(KeyValue, AFolderThatCannotBeMadeFailsInitialize) {
    std::filesystem::create_directories(home.home() + "/.local/ara/per");
    // The specifier "App/Port/kvs" needs App as a folder, and a plain file stands in its place.
    // This stops root as well, which missing permissions would not.
    vy::testing::writeFile(home.home() + "/.local/ara/per/App", "a file where the folder should be");
    PerStorage storage{InstanceSpecifier(spec)};
    EXPECT_TRUE(failsWith(storage.Initialize(), PerErrc::kStorageFailure));
}

TEST_F(KeyValue, ResetDeletesTheRowsOfAClosedStorageOnly) {
    EXPECT_TRUE(failsWith(ara::per::ResetKeyValueStorage(InstanceSpecifier(spec)), PerErrc::kStorageFailure))
        << "no database yet";
    {
        auto storage = open();
        ASSERT_TRUE(storage->SetValue("k", "v"));
        ASSERT_TRUE(storage->SyncToStorage().HasValue());
    }
    {
        // Holds the registry's block for the specifier until the end of this scope. That alone
        // makes the storage count as open, although no PerStorage is constructed in the block.
        auto [block, isNew] = ara::per::_OpenKeyValueStorage(InstanceSpecifier(spec), sizeof(PerStorage));
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(isNew);
        // The reset is refused while the block is held, and the same call succeeds right after the
        // scope has released it.
        EXPECT_TRUE(failsWith(ara::per::ResetKeyValueStorage(InstanceSpecifier(spec)), PerErrc::kStorageBusy));
    }
    EXPECT_TRUE(ara::per::ResetKeyValueStorage(InstanceSpecifier(spec)).HasValue());
    EXPECT_EQ(rowsOf(db()), "");
    // The reset empties the table but does not drop it, so the schema is still there.
    EXPECT_NE(ara::per::test::sqlite3Out(db(), ".schema"), "") << "the table stays";
    EXPECT_TRUE(ara::per::RecoverKeyValueStorage(InstanceSpecifier(spec)).HasValue());
}

TEST_F(KeyValue, TheRegistryHandsOutTheLiveBlockAndANewOneOnceItIsGone) {
    const InstanceSpecifier specifier(spec);
    auto [first, firstNew] = ara::per::_OpenKeyValueStorage(specifier, 32);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(firstNew);
    // The open also has to create the folder of the database, which a fresh home does not have.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(db()).parent_path()));
    auto [second, secondNew] = ara::per::_OpenKeyValueStorage(specifier, 32);
    // While a reference is held, a further open gives the same block and says that it is not new,
    // so its caller knows not to construct a second object in it.
    EXPECT_EQ(second, first);
    EXPECT_FALSE(secondNew);
    // The two pointers share the block, so both have to be dropped before the registry can take it
    // for closed.
    first.reset();
    second.reset();
    // Closed once, it opens again in the same process.
    auto [third, thirdNew] = ara::per::_OpenKeyValueStorage(specifier, 32);
    EXPECT_NE(third, nullptr);
    // The flag is what tells a new block from the old one. The address would not, since freed
    // memory may be handed out again.
    EXPECT_TRUE(thirdNew);
}

TEST_F(KeyValue, TwoThreadsSetKeysWhileAThirdSyncs) {
    auto storage = open();
    constexpr int kPerThread = 300;
    // The syncer waits for a writer's next set between its syncs: syncing
    // back to back, it can take the storage's lock again and again before a
    // woken writer runs, and on a quiet machine the writers never get in.
    std::mutex m;
    std::condition_variable progressed;
    // Both counters are read and changed under m. The syncer compares "sets" with the number it
    // last saw, and "writersDone" ends it.
    int sets = 0, writersDone = 0;
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            // Called without holding m, so the writers and the syncer really meet inside the
            // storage and not at the test's own lock.
            EXPECT_TRUE(storage->SetValue(prefix + std::to_string(i), prefix));
            std::lock_guard<std::mutex> lock(m);
            ++sets;
            progressed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        // Notified as well, or a syncer that has seen the last set would wait for a further one
        // that does not come.
        ++writersDone;
        progressed.notify_all();
    };
    std::thread a(writer, "a"), b(writer, "b");
    std::thread syncer([&] {
        for (int seen = 0;;) {
            EXPECT_TRUE(storage->SyncToStorage().HasValue());
            std::unique_lock<std::mutex> lock(m);
            // The condition is checked before the wait, so a set made during the sync is noticed
            // at once and no wake-up is lost.
            progressed.wait(lock, [&] { return sets != seen || writersDone == 2; });
            if (writersDone == 2) break;
            seen = sets;
        }
    });
    a.join();
    b.join();
    syncer.join();
    // A key may have been set after the syncer's last sync had begun, so this one writes what is
    // left.
    ASSERT_TRUE(storage->SyncToStorage().HasValue());
    // The keys a0 to a299 and b0 to b299 do not overlap, and each holds its prefix as value.
    // Counting by value gives 300 for both if no set was lost between the threads.
    EXPECT_EQ(ara::per::test::sqlite3Out(db(), "SELECT VALUE, count(*) FROM DEFAULTKEYVALUETABLE GROUP BY VALUE;"),
              "a|300\nb|300\n");
}
