#pragma once
// Named key-value storages that survive a restart. The execution manifest's
// "PersistencyStorage" chooses a JSON file ("json", the default) or an SQLite
// database ("sqlite") for the whole process. Nothing here throws.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vy/soa/per/PerErrc.h"

namespace vy::soa::per {

class StorageImpl;

class KeyValueStorage {
public:
    KeyValueStorage(const std::string& storagePath, const std::string& backend);
    ~KeyValueStorage();
    KeyValueStorage(const KeyValueStorage&) = delete;
    KeyValueStorage& operator=(const KeyValueStorage&) = delete;

    std::vector<std::string> GetAllKeys() const;
    bool KeyExists(const std::string& key) const;
    PerErrc Initialize();
    PerErrc GetValue(const std::string& key, std::string& value) const;
    PerErrc SetValue(const std::string& key, const std::string& value);
    PerErrc RemoveKey(const std::string& key);
    PerErrc RemoveAllKeys();
    PerErrc SyncToStorage();
    PerErrc DiscardPendingChanges();

private:
    StorageImpl* mImpl;
    std::string mPath;
};

using DataUpdateCallback = std::function<void(const std::string&, const std::string&)>;

// The storage of that name, shared by every opener in the process; empty on
// failure. result is written only when a new instance was created, or set to
// kStorageNotFound when the name would leave the data folder.
std::shared_ptr<KeyValueStorage> OpenKeyValueStorage(const std::string& name, PerErrc& result) noexcept;

PerErrc ResetKeyValueStorage(const std::string& name);

std::uint64_t GetCurrentKeyValueStorageSize(const std::string& name);

// Told (storage name, "0") when a storage had to start without its previous data.
void RegisterApplicationDataUpdateCallback(DataUpdateCallback callback);

}  // namespace vy::soa::per
