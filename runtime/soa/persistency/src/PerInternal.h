#pragma once

#include <memory>
#include <functional>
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

// Keyed by the storage's resolved file path: "x" and "./x" name one file,
// so they must be one instance.
class KeyValueStorageRegistry {
public:
    // The live instance of that file (alreadyOpen true), or a new one.
    // Empty on failure; invalidName tells a name refused for its path.
    std::shared_ptr<KeyValueStorage> GetKeyValueStorage(const std::string& name, const std::string& backend,
                                                        bool& alreadyOpen, bool& invalidName);
    // Runs remove unless the file at path is open, holding the registry lock
    // from the check through the removal so that no open slips in between;
    // kStorageBusy when it is open.
    PerErrc RemoveUnlessOpen(const std::string& path, const std::function<PerErrc()>& remove);

    // The registry key of a storage path.
    static std::string KeyOf(const std::string& path);

private:
    std::mutex mMutex;
    std::unordered_map<std::string, std::weak_ptr<KeyValueStorage>> mStorages;
};

}  // namespace vy::soa::per
