/*
 * Defines the interface by which the public storage classes reach their database, and its
 * key-value implementation. An object is built from a path alone; Initialize opens the database
 * and prepares the table, and the concrete kind's destructor closes the connection. Key-value
 * changes gather in memory until SyncToStorage writes them or DiscardPendingChanges drops them.
 */
#pragma once
// The storage base shared by the key-value and the file storage, in the slot
// order both kinds share, and the key-value implementation. Each kind
// overrides only the operations it offers; the base versions of the others
// fail with kUndefined.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <ara/core/result.h>
#include <ara/core/string.h>
#include <ara/core/string_view.h>
#include <ara/per/per_error_domain.h>
#include <ara/per/read_accessor.h>
#include <ara/per/read_write_accessor.h>
#include <sqldb/SqlDatabaseInterface.h>

namespace ara::per::internal {

using VoidResult = ara::core::Result<void>;

// Can be returned as it is from functions with different Result types, since each is built from
// the error code.
inline ara::core::ErrorCode perError(PerErrc code) { return MakeErrorCode(code); }
// Copies by length, so the view need not end in a null character.
inline std::string toString(ara::core::StringView v) {
    return std::string(v.data(), static_cast<std::size_t>(v.size()));
}

class StorageImpl {
public:
    explicit StorageImpl(std::string dbPath) : mDbPath(std::move(dbPath)) {}
    // Virtual, so that deleting through a base pointer reaches the concrete destructor. Closing is
    // left to that one, because CloseDatabase is pure virtual here.
    virtual ~StorageImpl() = default;
    StorageImpl(const StorageImpl&) = delete;
    StorageImpl& operator=(const StorageImpl&) = delete;

    virtual bool OpenDatabase() = 0;
    virtual void CloseDatabase() = 0;
    virtual void incrementFileRefCount(const std::string& path);
    virtual void decrementFileRefCount(const std::string& path);
    virtual VoidResult DeleteFile(ara::core::StringView name);
    virtual ara::core::Result<bool> FileExists(ara::core::StringView name);
    virtual VoidResult SyncFileToStorage(const std::string& path);
    // FileStorage passes the very object it calls as storage.
    virtual ara::core::Result<std::unique_ptr<ReadAccessor>> OpenFileReadOnly(ara::core::StringView name,
                                                                              StorageImpl& storage);
    virtual ara::core::Result<std::unique_ptr<ReadWriteAccessor>> OpenFileWithMode(ara::core::StringView name,
                                                                                   fileMode mode, StorageImpl& storage);
    virtual ara::core::Result<std::vector<ara::core::String>> GetAllFileNames();

    virtual void GetAllKeys(std::vector<ara::core::String>& keys);
    virtual bool HasKey(ara::core::StringView key);
    virtual bool GetValue(ara::core::StringView key, ara::core::String& value);
    virtual bool SetValue(ara::core::StringView key, ara::core::String value);
    virtual VoidResult RemoveKey(ara::core::StringView key);
    virtual VoidResult RemoveAllKeys();
    virtual VoidResult SyncToStorage();
    virtual VoidResult DiscardPendingChanges();
    virtual VoidResult Initialize() = 0;
    virtual void CreateTable() = 0;

    const std::string& dbPath() const { return mDbPath; }

protected:
    // Creates the database's folder when missing, then creates or connects
    // the database; false when any of it fails. quiet: no diagnostics.
    bool openDatabaseFile(bool quiet);

    // UTF-8 text; openDatabaseFile also derives the folder to create from it.
    std::string mDbPath;
    sqldb::SqlDatabaseInterface mDb;
    std::map<std::string, std::int32_t> mFileRefCounts;
};

class KeyValueStorageImpl final : public StorageImpl {
public:
    using StorageImpl::StorageImpl;
    ~KeyValueStorageImpl() override;

    bool OpenDatabase() override;
    void CloseDatabase() override;
    void GetAllKeys(std::vector<ara::core::String>& keys) override;
    bool HasKey(ara::core::StringView key) override;
    bool GetValue(ara::core::StringView key, ara::core::String& value) override;
    bool SetValue(ara::core::StringView key, ara::core::String value) override;
    VoidResult RemoveKey(ara::core::StringView key) override;
    VoidResult RemoveAllKeys() override;
    VoidResult SyncToStorage() override;
    VoidResult DiscardPendingChanges() override;
    VoidResult Initialize() override;
    void CreateTable() override;

private:
    // Needs mMutex held, or no other thread using the storage yet.
    VoidResult InitializeCacheFromDB();
    // This and deleteRemovedKeys belong inside SyncToStorage's transaction with mMutex held; they
    // report failure by throwing, which makes the sync roll back.
    void writeEntries();
    void deleteRemovedKeys();
    void rollBack();

    // The loaded rows with the unsynced changes applied; lookups are answered from here without
    // touching the database.
    std::map<std::string, std::string> mCache;
    // Keys whose rows the next sync deletes. SetValue takes a key out again, and a committed sync
    // or a discard empties the set.
    std::set<std::string> mKeysRemoved;
    // Guards mCache and mKeysRemoved. SyncToStorage holds it throughout, so no removal can slip in
    // between the commit and the clearing of mKeysRemoved.
    std::mutex mMutex;
};

}  // namespace ara::per::internal
