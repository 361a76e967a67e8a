/*
 * Keeps a SQLite table of keys and values as a full copy in memory. Reads and changes touch only
 * mCache and mKeysRemoved, and SyncToStorage writes both to the table in one transaction.
 * Initialize connects, creates the table if needed, loads the cache and then applies the expected
 * checksum. Public calls on the entries take mMutex, while initializeDB, InitializeCacheFromDB and
 * WriteChanges rely on their caller holding it and must not lock it again.
 */
#include "KeyValueStorageImpl.h"

#include <filesystem>

#include "PerInternal.h"
#include "PerLog.h"
#include "fl/i18n/utf.h"
#include "foundation/core/except/IMsgIDException.h"
#include "sqldb/SqlDatabaseInterface.h"

namespace fs = std::filesystem;
using foundation::core::except::IMsgIDException;
using Statement = sqldb::SqlDatabaseInterface::PreparedStatement;

namespace vy::soa::per {
namespace {

constexpr const char* kTablePresentQuery =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='KEYVALUESTORAGE';";
// The primary key allows one row per key, which is why WriteChanges has to choose between insert
// and update. VALUE may be NULL, which bindValue uses for empty values.
constexpr const char* kCreateTable = "CREATE TABLE KEYVALUESTORAGE(KEY TEXT PRIMARY KEY NOT NULL, VALUE BLOB);";
// The loader reads columns by position, so KEY must stay first and VALUE second in the table
// definition.
constexpr const char* kLoadAll = "SELECT * FROM KEYVALUESTORAGE;";
constexpr const char* kDelete = "DELETE FROM KEYVALUESTORAGE WHERE KEY = ?;";
constexpr const char* kKeyPresent = "SELECT KEY FROM KEYVALUESTORAGE WHERE KEY=? ;";
constexpr const char* kInsert = "INSERT INTO KEYVALUESTORAGE VALUES( ?, ? );";
// The value comes first here but second in kInsert, so the two statements bind their parameters in
// opposite order.
constexpr const char* kUpdate = "UPDATE KEYVALUESTORAGE SET VALUE = ? WHERE KEY = ?;";

// An empty value is bound as NULL. Otherwise the length goes along with the pointer, so a value
// may contain zero bytes.
void bindValue(Statement& st, int index, const std::string& value) {
    if (value.empty())
        st.setInputParamNull(index, false);
    else
        st.setInputParamValue(index, value.data(), value.size(), false);
}

}  // namespace

KeyValueStorageImpl::KeyValueStorageImpl(const std::string& storagePath)
    : mDbPath(storagePath), mDb(std::make_unique<sqldb::SqlDatabaseInterface>()) {
    mCache.max_load_factor(1.0f);
}

// Nothing is synced here: changes made since the last successful SyncToStorage are lost.
KeyValueStorageImpl::~KeyValueStorageImpl() { mDb->disconnect(false); }

void KeyValueStorageImpl::GetAllKeys(std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [key, value] : mCache) {
        // The checksum entry enters the cache through SetStoredChecksum and is not one of the
        // user's keys.
        if (key != kSchemaChecksumKey) keys.push_back(key);
    }
}

bool KeyValueStorageImpl::KeyExists(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCache.count(key) != 0;
}

PerErrc KeyValueStorageImpl::GetValue(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mCache.find(key);
    if (it == mCache.end()) return PerErrc::kKeyNotFound;
    value = it->second;
    return PerErrc::kOk;
}

PerErrc KeyValueStorageImpl::SetValue(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCache[key] = value;
    // Cancels a pending removal. After RemoveKey("a") and SetValue("a", "1"), a leftover mark
    // would make the next sync delete the row and drop the new value from the cache.
    mKeysRemoved.erase(key);
    return PerErrc::kOk;
}

PerErrc KeyValueStorageImpl::RemoveKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mCache.find(key);
    if (it == mCache.end()) return PerErrc::kKeyNotFound;
    mCache.erase(it);
    // Remembered because the table may still have the row. For a key that was never synced, the
    // later DELETE simply matches nothing.
    mKeysRemoved.insert(key);
    return PerErrc::kOk;
}

PerErrc KeyValueStorageImpl::RemoveAllKeys() {
    std::lock_guard<std::mutex> lock(mMutex);
    // The keys must be collected before the cache is cleared, since the sync deletes row by row
    // from this set.
    for (const auto& [key, value] : mCache) mKeysRemoved.insert(key);
    mCache.clear();
    return PerErrc::kOk;
}

// Runs inside the sync's transaction; false when a statement could not be prepared.
bool KeyValueStorageImpl::WriteChanges() {
    if (!mKeysRemoved.empty()) {
        VY_PER_LOG(Debug, "KeyValueStorageImpl::SyncToStorage: mKeysRemoved-->clearing cache and storage");
        Statement del;
        del.prepare(kDelete, *mDb, false);
        if (!del.isPrepared()) {
            VY_PER_LOG(Error, "KeyValueStorageImpl::SyncToStorage: error occurred during delete");
            return false;
        }
        for (const auto& key : mKeysRemoved) {
            VY_PER_LOG(Debug, "deleting data, key: " << key);
            del.setInputParamValue(0, key, false);
            del.execute(false);
            // A key still in the cache would be inserted again by the loop below.
            mCache.erase(key);
        }
    }
    Statement present;
    Statement insert;
    Statement update;
    present.prepare(kKeyPresent, *mDb, false);
    insert.prepare(kInsert, *mDb, false);
    update.prepare(kUpdate, *mDb, false);
    // Only this statement is needed for every entry; the other two are checked at the point of
    // use.
    if (!present.isPrepared()) return false;
    // Writes the whole cache, not just what changed, so the cost of a sync grows with the number
    // of entries. With a and b cached and only a in the table, a is updated and b inserted.
    for (const auto& [key, value] : mCache) {
        present.setInputParamValue(0, key, false);
        present.execute(false);
        if (present.fetchResultRow(false)) {
            VY_PER_LOG(Debug, "updating data key: " << key);
            if (!update.isPrepared()) {
                VY_PER_LOG(Error, "KeyValueStorageImpl::SyncToStorage: error occurred during update");
                return false;
            }
            bindValue(update, 0, value);
            update.setInputParamValue(1, key, false);
            update.execute(false);
        } else {
            VY_PER_LOG(Debug, "inserting data key: " << key);
            if (!insert.isPrepared()) {
                VY_PER_LOG(Error, "KeyValueStorageImpl::SyncToStorage: error occurred during Insert");
                return false;
            }
            insert.setInputParamValue(0, key, false);
            bindValue(insert, 1, value);
            insert.execute(false);
        }
    }
    return true;
}

PerErrc KeyValueStorageImpl::SyncToStorage() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mDb->isConnected()) {
        VY_PER_LOG(Error, "SyncToStorage: DB Disconnected");
        mDb->rollbackTransaction();
        return PerErrc::kStorageFailure;
    }
    try {
        // A transaction left open by the table creation is continued; when an
        // earlier sync rolled that one back, the table is created again here.
        if (!mDb->transactionIsActive()) {
            // Exclusive access keeps other connections from adding or removing rows between the
            // presence check and the write that depends on it.
            mDb->beginTransaction(sqldb::TRANSACTION_EXCLUSIVE);
            if (mTableCreationPending) mDb->executeStatement(kCreateTable, false);
        }
        if (!WriteChanges()) {
            // Undoes the deletions and writes already made, so the table never shows half a sync.
            mDb->rollbackTransaction();
            return PerErrc::kStorageFailure;
        }
        mDb->commitTransaction();
        // Only now are the deletions durable; a failed sync keeps them for the next one.
        mKeysRemoved.clear();
        // The table is now committed, and a later sync must not run kCreateTable again, which
        // fails on an existing table.
        mTableCreationPending = false;
        return PerErrc::kOk;
    } catch (const IMsgIDException& e) {
        VY_PER_LOG(Error, "SyncToStorage: IMsgIDException caught: " << e.GetID());
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "SyncToStorage: std::exception is caught: " << e.what());
    }
    // The rollback can throw as well, so it has its own handlers, and the caller gets
    // kStorageFailure either way.
    try {
        mDb->rollbackTransaction();
    } catch (const IMsgIDException& e) {
        VY_PER_LOG(Error, "SyncToStorage: IMsgIDException caught: " << e.GetID());
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "SyncToStorage: std::exception is caught: " << e.what());
    }
    return PerErrc::kStorageFailure;
}

PerErrc KeyValueStorageImpl::DiscardPendingChanges() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCache.clear();
    // A removal mark left here would make the next sync delete a row that was just loaded back.
    mKeysRemoved.clear();
    return InitializeCacheFromDB();
}

PerErrc KeyValueStorageImpl::Initialize(bool callbackRegistered) {
    PerErrc code = PerErrc::kOk;
    {
        // The block ends the lock before ApplyExpectedChecksum, whose calls to this object take
        // mMutex again; a std::mutex locked twice by one thread would deadlock.
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mDb->isConnected()) {
            code = initializeDB(callbackRegistered);
            // A table that was just created returns kNoStoredData and is skipped, as it has no
            // rows to load.
            if (code == PerErrc::kOk) code = InitializeCacheFromDB();
        }
    }
    return ApplyExpectedChecksum(this, code);
}

std::string KeyValueStorageImpl::GetStoredChecksum() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChecksum;
}

void KeyValueStorageImpl::SetStoredChecksum(const std::string& checksum) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Kept twice: mChecksum answers GetStoredChecksum, and the cache entry is what WriteChanges
    // carries to the table at the next sync.
    mChecksum = checksum;
    mCache[kSchemaChecksumKey] = checksum;
    // Set again after a removal, as SetValue does: the sync would otherwise
    // delete the row and drop the new checksum with it.
    mKeysRemoved.erase(kSchemaChecksumKey);
}

// Takes no lock, because Initialize already holds mMutex when it gets here through initializeDB.
bool KeyValueStorageImpl::Open(bool) {
    try {
        const fs::path folder = fs::path(mDbPath).parent_path();
        // A bare file name such as "s.db" has an empty parent path, and there is no folder to
        // create for it.
        if (!folder.empty() && !fs::exists(folder)) fs::create_directories(folder);
        VY_PER_LOG(Debug, "creating the DB if it doesn't exists");
        const fl::ustring path = fl::i18n::utf8_to_ustring(mDbPath);
        try {
            mDb->create(path, false, 0);
        } catch (const IMsgIDException& e) {
            // Creation is tried first, and an existing database is then connected to. Other errors
            // fall through to the status check below.
            if (e.GetID() == sqldb::kAlreadyExists) {
                try {
                    mDb->connect(path, false, 0);
                } catch (const IMsgIDException&) {
                    // Not connected: reported below through the connection status.
                }
            }
        }
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "Open Generic exception is caught: " << e.what());
    }
    const bool connected = mDb->isConnected();
    VY_PER_LOG(Debug, "DB connection status: " << connected);
    return connected;
}

// The entries in memory stay as they are; a later Initialize sees the closed connection and opens
// it again.
void KeyValueStorageImpl::Close() { mDb->disconnect(false); }

PerErrc KeyValueStorageImpl::initializeDB(bool callbackRegistered) {
    if (!Open(false)) return PerErrc::kStorageFailure;
    try {
        const auto rows = mDb->executeStatement(kTablePresentQuery);
        // A creation left pending by an earlier connection was rolled back
        // when that connection closed; only this one's counts now.
        mTableCreationPending = false;
        // One row means the header alone, so the table is missing; with the table present there
        // are two.
        if (rows.size() != 1) return PerErrc::kOk;  // the column-name row and the table's row
        mDb->beginTransaction(sqldb::TRANSACTION_EXCLUSIVE);
        mDb->executeStatement(kCreateTable, false);
        if (callbackRegistered) {
            // The table becomes durable with the callback's first sync.
            mTableCreationPending = true;
        } else {
            // With no callback to wait for, the empty table is made durable now, and the next open
            // returns kOk.
            mDb->commitTransaction();
        }
        return PerErrc::kNoStoredData;
    } catch (const IMsgIDException& e) {
        VY_PER_LOG(Error, "Exception in initializeDB: " << e.GetID());
        // Initialize skips a connected database, so staying connected would keep a later call from
        // trying the setup again.
        mDb->disconnect(false);
        return PerErrc::kStorageFailure;
    }
}

// Adds rows to the cache without clearing it, so a caller that wants only the stored state empties
// it first, as DiscardPendingChanges does.
PerErrc KeyValueStorageImpl::InitializeCacheFromDB() {
    if (!mDb->isConnected()) {
        VY_PER_LOG(Error, "DB connection failure while executing InitializeCacheFromDB");
        return PerErrc::kStorageFailure;
    }
    try {
        Statement all;
        all.prepare(kLoadAll, *mDb, false);
        all.execute(false);
        std::string key;
        std::vector<std::uint8_t> bytes;
        while (all.fetchResultRow(false)) {
            all.getResultColumnValue(0, key, false);
            all.getResultColumnValue(1, bytes, false);
            std::string value(bytes.begin(), bytes.end());
            VY_PER_LOG(Debug, "Database--> Found Key = " << key);
            // Kept out of mCache, so a sync doesn't rewrite the loaded checksum and RemoveAllKeys
            // doesn't mark its row for deletion.
            if (key == kSchemaChecksumKey)
                mChecksum = std::move(value);
            else
                mCache[key] = std::move(value);
        }
        return PerErrc::kOk;
    } catch (const IMsgIDException& e) {
        VY_PER_LOG(Error, "Exception in InitializeCacheFromDB " << e.GetID());
        return PerErrc::kStorageFailure;
    }
}

}  // namespace vy::soa::per
