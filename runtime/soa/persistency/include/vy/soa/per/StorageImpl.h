#pragma once
// The interface both storage back ends (JSON file, SQLite database) implement.

#include <string>
#include <vector>

#include "vy/soa/per/PerErrc.h"

namespace vy::soa::per {

// Reserved key under which the schema checksum is kept; never listed as a key.
inline constexpr const char* kSchemaChecksumKey = "__per_schema_checksum__";

class StorageImpl {
public:
    explicit StorageImpl(std::string storagePath = {}) : mStoragePath(std::move(storagePath)) {}
    virtual ~StorageImpl();

    virtual void GetAllKeys(std::vector<std::string>& keys) = 0;
    virtual bool KeyExists(const std::string& key) = 0;
    virtual PerErrc GetValue(const std::string& key, std::string& value) = 0;
    virtual PerErrc SetValue(const std::string& key, const std::string& value) = 0;
    virtual PerErrc RemoveKey(const std::string& key) = 0;
    virtual PerErrc RemoveAllKeys() = 0;
    virtual PerErrc SyncToStorage() = 0;
    virtual PerErrc DiscardPendingChanges() = 0;
    virtual PerErrc Initialize(bool callbackRegistered) = 0;
    virtual std::string GetStoredChecksum() = 0;
    virtual void SetStoredChecksum(const std::string& checksum) = 0;
    virtual bool Open(bool flag) = 0;
    virtual void Close() = 0;
    virtual PerErrc initializeDB(bool callbackRegistered) = 0;

    // The schema checksum the next storage initialization compares with the
    // stored one; used by that one initialization only.
    static void SetExpectedChecksum(const std::string& checksum);

protected:
    std::string mStoragePath;
};

}  // namespace vy::soa::per
