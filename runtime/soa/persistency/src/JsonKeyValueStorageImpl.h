#pragma once
// A storage kept as one JSON file, rewritten whole on every sync through a
// temporary file that is flushed to the device and renamed over the old one.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vy/soa/per/StorageImpl.h"

namespace vy::soa::per {

class JsonKeyValueStorageImpl : public StorageImpl {
public:
    explicit JsonKeyValueStorageImpl(const std::string& storagePath);
    ~JsonKeyValueStorageImpl() override;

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
    PerErrc LoadFromFile();
    PerErrc WriteToFile();
    bool KeepUnreadableFileAside();

    std::map<std::string, std::string> mData;
    std::mutex mMutex;
    bool mIsOpen = false;
    std::string mChecksum;
    // The file on disk could not be loaded: keep it before a sync replaces it.
    bool mKeepFileAside = false;
    // The text of the last sync, kept for its capacity.
    std::string mWriteBuffer;
};

}  // namespace vy::soa::per
