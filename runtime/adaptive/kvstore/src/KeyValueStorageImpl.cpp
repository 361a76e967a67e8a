/*
 * Keeps a key-value table in memory and writes it back to SQLite on request. Initialize opens the
 * database, makes the table and loads the rows into mCache; after that, reads and changes touch
 * only the cache, and removed keys are noted in mKeysRemoved. SyncToStorage replays the removals
 * and the whole cache in one transaction, and DiscardPendingChanges drops both and reloads.
 * Initialize takes no lock, so it must finish before other threads use the storage.
 */
#include <iostream>

#include "StorageImpl.h"

namespace ara::per::internal {

namespace {

using foundation::core::except::IMsgIDException;
using Statement = sqldb::SqlDatabaseInterface::PreparedStatement;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS DEFAULTKEYVALUETABLE(KEY  TEXT    PRIMARY KEY  NOT NULL,VALUE      BLOB );";
constexpr const char* kLoadCache = "SELECT * FROM DEFAULTKEYVALUETABLE;";
constexpr const char* kKeyExists = "SELECT KEY FROM DEFAULTKEYVALUETABLE WHERE KEY=? ;";
// Parameters are numbered from 0 in the order of the question marks: here the key is 0 and the
// value 1, while in kUpdateKey the value is 0 and the key 1.
constexpr const char* kInsertKey = "INSERT INTO DEFAULTKEYVALUETABLE VALUES( ?, ? );";
constexpr const char* kUpdateKey = "UPDATE DEFAULTKEYVALUETABLE SET VALUE = ? WHERE KEY = ?;";
constexpr const char* kDeleteKey = "DELETE FROM DEFAULTKEYVALUETABLE WHERE KEY = ?;";

// A statement of the sync that could not be prepared; the sync is rolled back.
struct NotPrepared {
    const char* diagnostic;
};

// An empty value is stored as NULL, which the table admits because only KEY is declared NOT NULL.
void bindValue(Statement& statement, int index, const std::string& value) {
    if (value.empty())
        statement.setInputParamNull(index, false);
    else
        statement.setInputParamValue(index, value.data(), value.size(), false);
}

}  // namespace

// Only disconnects, so changes made since the last SyncToStorage are lost.
KeyValueStorageImpl::~KeyValueStorageImpl() { CloseDatabase(); }

bool KeyValueStorageImpl::OpenDatabase() { return openDatabaseFile(false); }

void KeyValueStorageImpl::CloseDatabase() { mDb.disconnect(false); }

// Failure shows only in the connection: after an error it is closed, and Initialize tests for
// that. IF NOT EXISTS lets the statement run at each start without touching stored rows.
void KeyValueStorageImpl::CreateTable() {
    if (!OpenDatabase()) return;
    try {
        mDb.executeStatement(kCreateTable, false);
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        CloseDatabase();
    }
}

VoidResult KeyValueStorageImpl::Initialize() {
    CreateTable();
    if (!mDb.isConnected()) {
        std::cerr << "failed to initialize" << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    return InitializeCacheFromDB();
}

// Takes no lock itself, because DiscardPendingChanges calls it with mMutex held and std::mutex is
// not recursive. Rows are merged into whatever mCache already holds.
VoidResult KeyValueStorageImpl::InitializeCacheFromDB() {
    if (!mDb.isConnected()) {
        std::cerr << "DB connection failed \n";
        return perError(PerErrc::kStorageFailure);
    }
    try {
        Statement load;
        load.prepare(kLoadCache, mDb, false);
        load.execute(false);
        std::string key;
        std::vector<std::uint8_t> bytes;
        while (load.fetchResultRow(false)) {
            load.getResultColumnValue(0, key, false);
            load.getResultColumnValue(1, bytes, false);
            mCache[key].assign(bytes.begin(), bytes.end());
        }
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    return {};
}

// Appends in the sorted order of the map; what keys held before stays in front.
void KeyValueStorageImpl::GetAllKeys(std::vector<ara::core::String>& keys) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& entry : mCache) keys.push_back(entry.first);
}

bool KeyValueStorageImpl::HasKey(ara::core::StringView key) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCache.count(toString(key)) != 0;
}

bool KeyValueStorageImpl::GetValue(ara::core::StringView key, ara::core::String& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mCache.find(toString(key));
    if (it == mCache.end()) return false;
    value = it->second;
    return true;
}

bool KeyValueStorageImpl::SetValue(ara::core::StringView key, ara::core::String value) {
    std::string k = toString(key);
    std::lock_guard<std::mutex> lock(mMutex);
    // A key set again must not stay marked. After removing a and setting a=1, a leftover mark
    // would make the next sync write the row and then erase a from the cache.
    if (!mKeysRemoved.empty()) mKeysRemoved.erase(k);
    mCache.insert_or_assign(std::move(k), std::move(value));
    return true;
}

VoidResult KeyValueStorageImpl::RemoveKey(ara::core::StringView key) {
    std::string k = toString(key);
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mCache.find(k);
    if (it == mCache.end()) return perError(PerErrc::kKeyNotFound);
    mCache.erase(it);
    // Noted even when the key was never synced; its DELETE then simply matches no row.
    mKeysRemoved.insert(std::move(k));
    return {};
}

VoidResult KeyValueStorageImpl::RemoveAllKeys() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Must come before the clear, since the cache is the source of the keys to delete. Keys
    // removed earlier stay marked.
    for (const auto& entry : mCache) mKeysRemoved.insert(entry.first);
    mCache.clear();
    return {};
}

void KeyValueStorageImpl::deleteRemovedKeys() {
    if (mKeysRemoved.empty()) return;
    Statement remove;
    remove.prepare(kDeleteKey, mDb, false);
    if (!remove.isPrepared()) throw NotPrepared{"error occurred during deletion\n"};
    for (const auto& key : mKeysRemoved) {
        remove.setInputParamValue(0, key, false);
        remove.execute(false);
    }
}

// Writes each cached entry, changed or not, and looks the key up to choose the statement: with
// only a stored and a=1, b=2 cached, a is updated and b inserted. The insert and update statements
// are checked only when an entry needs them, so a failure can come after earlier rows were
// written; the rollback undoes those.
void KeyValueStorageImpl::writeEntries() {
    Statement exists, insert, update;
    exists.prepare(kKeyExists, mDb, false);
    insert.prepare(kInsertKey, mDb, false);
    update.prepare(kUpdateKey, mDb, false);
    if (!exists.isPrepared()) throw NotPrepared{"error occurred during key query\n"};
    for (const auto& [key, value] : mCache) {
        exists.setInputParamValue(0, key, false);
        exists.execute(false);
        if (exists.fetchResultRow(false)) {
            if (!update.isPrepared()) throw NotPrepared{"error occurred during updation \n"};
            bindValue(update, 0, value);
            update.setInputParamValue(1, key, false);
            update.execute(false);
        } else {
            if (!insert.isPrepared()) throw NotPrepared{"error occurred during insertion \n"};
            insert.setInputParamValue(0, key, false);
            bindValue(insert, 1, value);
            insert.execute(false);
        }
    }
}

// Keeps a database error of its own from escaping, so that SyncToStorage still returns
// kStorageFailure. The cache and the removals are untouched, so a later sync can try again.
void KeyValueStorageImpl::rollBack() {
    try {
        mDb.rollbackTransaction(false);
    } catch (const IMsgIDException& e) {
        // SQLite rolls the journal back itself when the file is next opened.
        std::cerr << e.GetID() << std::endl;
    }
}

VoidResult KeyValueStorageImpl::SyncToStorage() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mDb.isConnected()) {
        std::cerr << "sync: database not connected" << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    // One transaction: a failure anywhere leaves the database as it was, and
    // the removals are forgotten only once they are committed.
    try {
        // An immediate transaction takes SQLite's write lock at the start, so a competing writer
        // is met here and not halfway through the changes.
        mDb.beginTransaction(sqldb::TRANSACTION_IMMEDIATE, false);
        deleteRemovedKeys();
        writeEntries();
        mDb.commitTransaction(false);
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        rollBack();
        return perError(PerErrc::kStorageFailure);
    } catch (const NotPrepared& e) {
        std::cerr << e.diagnostic;
        rollBack();
        return perError(PerErrc::kStorageFailure);
    }
    for (const auto& key : mKeysRemoved) mCache.erase(key);
    mKeysRemoved.clear();
    return {};
}

VoidResult KeyValueStorageImpl::DiscardPendingChanges() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Keys that were never synced have no row to overwrite them, so they would survive the reload
    // without this.
    mCache.clear();
    mKeysRemoved.clear();
    return InitializeCacheFromDB();
}

}  // namespace ara::per::internal
