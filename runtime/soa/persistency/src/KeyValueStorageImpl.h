#pragma once
// A storage kept as the table KEYVALUESTORAGE of one SQLite database, loaded
// into a cache on initialization and written back in one transaction per sync.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vy/soa/per/StorageImpl.h"

namespace sqldb {
class SqlDatabaseInterface;
}

namespace vy::soa::per {

class KeyValueStorageImpl : public StorageImpl {
public:
    explicit KeyValueStorageImpl(const std::string& storagePath);
    ~KeyValueStorageImpl() override;

    void GetAllKeys(std::vector<std::string>& keys) override;
    bool KeyExists(const std::string& key) override;
    PerErrc GetValue(const std::string& key, std::string& value) override;
    PerErrc SetValue(const std::string& key, const std::string& value) override;
    PerErrc RemoveKey(const std::string& key) override;
    PerErrc RemoveAllKeys() override;
    PerErrc SyncToStorage() override;
    PerErrc DiscardPendingChanges() override;
    PerErrc Initialize(bool callbackRegistered) override;
    std::string GetStoredChecksum() override;
    void SetStoredChecksum(const std::string& checksum) override;
    bool Open(bool flag) override;
    void Close() override;
    PerErrc initializeDB(bool callbackRegistered) override;

private:
    PerErrc InitializeCacheFromDB();
    bool WriteChanges();

    std::string mDbPath;
    std::unique_ptr<sqldb::SqlDatabaseInterface> mDb;
    std::unordered_map<std::string, std::string> mCache;
    std::set<std::string> mKeysRemoved;
    std::mutex mMutex;
    std::string mChecksum;
    // The table was created inside a transaction that no sync has committed
    // yet; a rolled-back sync must create it again.
    bool mTableCreationPending = false;
};

}  // namespace vy::soa::per
