/*
 * Opens, resets and measures named key-value stores, using a JSON file or a database according to
 * the backend string from the manifest. An open turns the name into a path, gets the one live
 * object for that path from gRegistry, initializes it and, when there is no usable data, runs the
 * registered update callback. KeyValueStorage itself forwards to the StorageImpl it owns. The
 * registry lock and gSlotMutex guard separate state, and neither is held while a callback runs. An
 * expected checksum has to be set before the open it is meant for, because applying it uses it up.
 */
#include "vy/soa/per/KeyValueStorage.h"

#include <filesystem>
#include <system_error>

#include "ExecutionManifest.h"
#include "JsonKeyValueStorageImpl.h"
#include "KeyValueStorageImpl.h"
#include "PerInternal.h"
#include "PerLog.h"
#include "fl/i18n/utf.h"
#include "foundation/core/except/IMsgIDException.h"
#include "sqldb/SqlDatabaseInterface.h"
#include "vy/soa/per/StorageUtils.h"

namespace fs = std::filesystem;

namespace vy::soa::per {

namespace detail {

vy::soa::log::Logger& perLogger() {
    // Bound once, on the first call, even when several threads log for the first time together:
    // the language makes this initialization thread-safe.
    static vy::soa::log::Logger& logger = vy::soa::log::CreateLogger("#PER", "");
    return logger;
}

}  // namespace detail

namespace {

// Process-wide state. The callback slot and the expected checksum get a lock
// of their own so that registering races no open or reset.
KeyValueStorageRegistry gRegistry;
std::mutex gSlotMutex;
DataUpdateCallback gDataUpdateCallback;
std::string gExpectedChecksum;

// The answer is a snapshot: the callback can be replaced as soon as the lock is released.
bool callbackRegistered() {
    std::lock_guard<std::mutex> lock(gSlotMutex);
    return static_cast<bool>(gDataUpdateCallback);
}

// Runs the callback on the caller's thread without holding any lock, so that it
// may open the same storage again.
bool notifyDataUpdate(const std::string& name) {
    DataUpdateCallback cb;
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        // Copied under the lock, so a registration on another thread can't destroy the callback
        // while the copy runs below.
        cb = gDataUpdateCallback;
    }
    if (!cb) return false;
    cb(name, "0");
    return true;
}

}  // namespace

StorageImpl::~StorageImpl() = default;

// The value waits for the next store that passes through ApplyExpectedChecksum. A second call
// before that replaces it, and an empty string switches the check off.
void StorageImpl::SetExpectedChecksum(const std::string& checksum) {
    std::lock_guard<std::mutex> lock(gSlotMutex);
    gExpectedChecksum = checksum;
}

// Turns a store's load result into its final open result by comparing checksums. It calls methods
// of the store that take the store's own lock, so the caller must not hold that lock.
PerErrc ApplyExpectedChecksum(StorageImpl* store, PerErrc code) {
    std::string expected;
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        if (!store || gExpectedChecksum.empty()) return code;
        // The swap leaves gExpectedChecksum empty, so one expected value is applied to one store
        // and not to later opens.
        expected.swap(gExpectedChecksum);
    }
    if (code == PerErrc::kNoStoredData) {
        // A fresh store has nothing to compare with, so the checksum is only handed over; no sync
        // is made here.
        store->SetStoredChecksum(expected);
        return PerErrc::kNoStoredData;
    }
    if (code == PerErrc::kOk) {
        // With "a1" stored and "b2" expected, the entries are removed, "b2" is stored and synced,
        // and kNoStoredData makes OpenKeyValueStorage ask the callback to fill the store again.
        if (store->GetStoredChecksum() != expected) {
            // The store starts empty either way; a wipe that was not written
            // out is only reported, and the next open clears the file again.
            const PerErrc removed = store->RemoveAllKeys();
            // Has to follow the removal, which in KeyValueStorageImpl clears the cache that also
            // carries the checksum entry.
            store->SetStoredChecksum(expected);
            const PerErrc synced = store->SyncToStorage();
            if (removed != PerErrc::kOk || synced != PerErrc::kOk)
                VY_PER_LOG(Error, "ApplyExpectedChecksum: clearing a store of another schema failed: "
                                      << static_cast<int>(removed) << " " << static_cast<int>(synced));
            return PerErrc::kNoStoredData;
        }
        return PerErrc::kOk;
    }
    return code;
}

std::string GetPersistencyStorageFromManifest() {
    try {
        return vy::soa::manifest_utils::GetExecutionManifest("").persistencyStorage;
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "GetPersistencyStorageFromManifest exception: " << e.what());
        // A manifest that can't be read selects the JSON backend instead of failing the open.
        return "json";
    }
}

std::string GetApplicationIdFromManifest() { return vy::soa::manifest_utils::GetExecutionManifest("").applicationId; }

// ---------------------------------------------------------------------------

std::string KeyValueStorageRegistry::KeyOf(const std::string& path) {
    // Different spellings of one path must give one key, or a file could get two live objects:
    // "/d/./s" and "/d/s" both become "/d/s". weakly_canonical also accepts a file that doesn't
    // exist yet; on an error the path is only normalized as text.
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::path(path).lexically_normal().string() : resolved.string();
}

std::shared_ptr<KeyValueStorage> KeyValueStorageRegistry::GetKeyValueStorage(const std::string& name,
                                                                             const std::string& backend,
                                                                             bool& alreadyOpen, bool& invalidName) {
    try {
        const std::string path = StorageUtils::getStoragePath(name, backend);
        const std::string key = KeyOf(path);
        // Lookup and insertion share one lock, so two threads opening the same path can't both
        // create an object.
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mStorages.find(key);
        if (it != mStorages.end()) {
            // The map holds weak references: a storage lives as long as its users keep it, and an
            // entry whose object is gone falls through and is replaced below.
            if (auto live = it->second.lock()) {
                alreadyOpen = true;
                return live;
            }
        }
        auto storage = std::make_shared<KeyValueStorage>(path, backend);
        mStorages[key] = storage;
        return storage;
    } catch (const InvalidStorageName& e) {
        // Flagged apart from other failures because OpenKeyValueStorage turns it into
        // kStorageNotFound.
        invalidName = true;
        VY_PER_LOG(Error, "Exception caught in GetKeyValueStorage: " << e.what());
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "Exception caught in GetKeyValueStorage: " << e.what());
    }
    return nullptr;
}

// Calls remove with the registry lock held, so GetKeyValueStorage can't hand out the path between
// the check and the deletion. For the same reason remove must not call back into the registry.
PerErrc KeyValueStorageRegistry::RemoveUnlessOpen(const std::string& path, const std::function<PerErrc()>& remove) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mStorages.find(KeyOf(path));
    if (it != mStorages.end()) {
        if (!it->second.expired()) return PerErrc::kStorageBusy;
        mStorages.erase(it);
    }
    return remove();
}

// ---------------------------------------------------------------------------

KeyValueStorage::KeyValueStorage(const std::string& storagePath, const std::string& backend)
    : mImpl(backend == "json" ? static_cast<StorageImpl*>(new JsonKeyValueStorageImpl(storagePath))
                              : static_cast<StorageImpl*>(new KeyValueStorageImpl(storagePath))),
      mPath(storagePath) {}

KeyValueStorage::~KeyValueStorage() { delete mImpl; }

std::vector<std::string> KeyValueStorage::GetAllKeys() const {
    std::vector<std::string> keys;
    mImpl->GetAllKeys(keys);
    return keys;
}

bool KeyValueStorage::KeyExists(const std::string& key) const { return mImpl->KeyExists(key); }

// In the database backend, the presence of a callback decides whether a new table is committed at
// once or left for the first sync.
PerErrc KeyValueStorage::Initialize() { return mImpl->Initialize(callbackRegistered()); }

PerErrc KeyValueStorage::GetValue(const std::string& key, std::string& value) const {
    return mImpl->GetValue(key, value);
}

PerErrc KeyValueStorage::SetValue(const std::string& key, const std::string& value) {
    return mImpl->SetValue(key, value);
}

PerErrc KeyValueStorage::RemoveKey(const std::string& key) { return mImpl->RemoveKey(key); }
PerErrc KeyValueStorage::RemoveAllKeys() { return mImpl->RemoveAllKeys(); }
PerErrc KeyValueStorage::SyncToStorage() { return mImpl->SyncToStorage(); }
PerErrc KeyValueStorage::DiscardPendingChanges() { return mImpl->DiscardPendingChanges(); }

// ---------------------------------------------------------------------------

std::shared_ptr<KeyValueStorage> OpenKeyValueStorage(const std::string& name, PerErrc& result) noexcept {
    try {
        const std::string backend = GetPersistencyStorageFromManifest();
        bool alreadyOpen = false;
        bool invalidName = false;
        auto storage = gRegistry.GetKeyValueStorage(name, backend, alreadyOpen, invalidName);
        if (invalidName) result = PerErrc::kStorageNotFound;
        // An already open storage is not initialized again, and result then keeps the value the
        // caller passed in.
        if (!alreadyOpen && storage) {
            result = storage->Initialize();
            // The callback runs only for these two codes, and the code becomes kOk only if there
            // was one to run. A callback that opens the same name gets the live object held by
            // storage, with alreadyOpen set, so it doesn't trigger itself again.
            if ((result == PerErrc::kDataCorrupted || result == PerErrc::kNoStoredData) && notifyDataUpdate(name))
                result = PerErrc::kOk;
        }
        return storage;
    } catch (const std::exception& e) {
        // Only an allocation failure or a throwing callback gets here.
        VY_PER_LOG(Error, "Exception caught in OpenKeyValueStorage: " << e.what());
    } catch (...) {
        VY_PER_LOG(Error, "Unknown exception caught in OpenKeyValueStorage");
    }
    return nullptr;
}

namespace {

PerErrc RemoveStorageFile(const std::string& path, const std::string& backend) {
    std::error_code ec;
    // An error during the check also yields false and ends as kStorageNotFound.
    const bool exists = fs::exists(path, ec);
    VY_PER_LOG(Debug, "filePath: " << path << ", exists: " << exists);
    if (!exists) {
        VY_PER_LOG(Error, "Storage doesn't exist, path: " << path);
        return PerErrc::kStorageNotFound;
    }
    if (backend == "json") {
        try {
            fs::remove(path);
        } catch (const std::exception& e) {
            VY_PER_LOG(Error, " std::exception caught in ResetKeyValueStorage (json): " << e.what());
            return PerErrc::kStorageFailure;
        }
    } else {
        try {
            sqldb::SqlDatabaseInterface db;
            db.connect(fl::i18n::utf8_to_ustring(path), false, 0);
            // The database file and its table stay; only the rows go, so the next open finds an
            // empty table rather than a missing one.
            db.executeStatement("DELETE FROM KEYVALUESTORAGE", false);
        } catch (const foundation::core::except::IMsgIDException& e) {
            VY_PER_LOG(Error, " IMsgIDException caught in ResetKeyValueStorage: " << e.GetID());
            return PerErrc::kStorageFailure;
        } catch (const std::exception& e) {
            VY_PER_LOG(Error, " std::exception caught in ResetKeyValueStorage: " << e.what());
            return PerErrc::kStorageFailure;
        }
    }
    return PerErrc::kOk;
}

}  // namespace

PerErrc ResetKeyValueStorage(const std::string& name) {
    const std::string backend = GetPersistencyStorageFromManifest();
    std::string path;
    try {
        path = StorageUtils::getStoragePath(name, backend);
    } catch (const InvalidStorageName& e) {
        VY_PER_LOG(Error, "ResetKeyValueStorage: " << e.what());
        return PerErrc::kStorageNotFound;
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "ResetKeyValueStorage: " << e.what());
        return PerErrc::kStorageFailure;
    }
    const PerErrc removed = gRegistry.RemoveUnlessOpen(path, [&] { return RemoveStorageFile(path, backend); });
    if (removed != PerErrc::kOk) return removed;
    // Outside the registry lock: the callback may open the storage again.
    notifyDataUpdate(name);
    return PerErrc::kOk;
}

// Gives the size of the file on disk, so changes not yet synced don't count. A missing file and a
// failure both give 0.
std::uint64_t GetCurrentKeyValueStorageSize(const std::string& name) {
    try {
        const std::string path = StorageUtils::getStoragePath(name, GetPersistencyStorageFromManifest());
        if (fs::exists(path)) return fs::file_size(path);
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "exception caught in GetCurrentKeyValueStorageSize: " << e.what());
    }
    return 0;
}

void RegisterApplicationDataUpdateCallback(DataUpdateCallback callback) {
    DataUpdateCallback old;
    {
        std::lock_guard<std::mutex> lock(gSlotMutex);
        // Moved out rather than overwritten: destroying a callback can run destructors of what it
        // captured, and one that came back here would block on gSlotMutex.
        old = std::move(gDataUpdateCallback);
        gDataUpdateCallback = std::move(callback);
    }
    // The previous callback is destroyed here, outside the lock.
}

}  // namespace vy::soa::per
