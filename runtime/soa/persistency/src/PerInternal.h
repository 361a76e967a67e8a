#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vy/soa/per/KeyValueStorage.h"
#include "vy/soa/per/StorageImpl.h"

namespace vy::soa::per {

// Both back ends call this at the end of Initialize, without their own lock.
PerErrc ApplyExpectedChecksum(StorageImpl* store, PerErrc code);

// "json" or "sqlite", from the execution manifest.
std::string GetPersistencyStorageFromManifest();
std::string GetApplicationIdFromManifest();

class KeyValueStorageRegistry {
public:
    // The live instance of that name (alreadyOpen true), or a new one.
    // Empty on failure; invalidName tells a name refused for its path.
    std::shared_ptr<KeyValueStorage> GetKeyValueStorage(const std::string& name, const std::string& backend,
                                                        bool& alreadyOpen, bool& invalidName);
    bool IsStorageOpen(const std::string& name);
    void RemoveIfExpired(const std::string& key);

private:
    std::mutex mMutex;
    std::unordered_map<std::string, std::weak_ptr<KeyValueStorage>> mStorages;
};

}  // namespace vy::soa::per
