#pragma once
// Key-value storage of an adaptive application: text values under text keys
// in one SQLite database per instance specifier (table DEFAULTKEYVALUETABLE
// of the file internal::getDataBasePath gives). Reads and writes touch an
// in-memory cache only; SyncToStorage makes the changes durable in one
// transaction, DiscardPendingChanges goes back to the database's state.
//
//   ara::per::PerStorage storage(ara::core::InstanceSpecifier("App/Port/kvs"));
//   if (storage.Initialize()) {
//       (void)storage.SetValue("speed", "LAEl");
//       auto synced = storage.SyncToStorage();
//   }
//
// Values are kept byte for byte (any byte, zero included); an empty value is
// stored as NULL and reads back empty. Cache operations may be called from
// several threads; Initialize must complete before any of them.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ara/core/instance_specifier.h>
#include <ara/core/result.h>
#include <ara/core/string.h>
#include <ara/core/string_view.h>
#include <ara/per/per_error_domain.h>

namespace ara::per {

namespace internal {
class KeyValueStorageImpl;
}

class PerStorage {
public:
    // Computes the database path; nothing touches the disk. Throws
    // std::runtime_error when the path cannot be formed (see getDataBasePath).
    explicit PerStorage(const ara::core::InstanceSpecifier& specifier);
    PerStorage(PerStorage&& other) noexcept;
    PerStorage& operator=(PerStorage&& other) noexcept;
    // Unsynced changes are lost.
    ~PerStorage();

    // Creates the folder and the database when needed, creates the table and
    // loads the cache. kStorageFailure when any of that fails, the cache load
    // included (a file that is not a database stays untouched).
    [[nodiscard]] ara::core::Result<void> Initialize();

    // A missing key is the error kKeyNotFound, never the value false.
    [[nodiscard]] ara::core::Result<bool> HasKey(ara::core::StringView key) const;
    // False, and value unchanged, when the key is missing.
    [[nodiscard]] bool GetValue(ara::core::StringView key, ara::core::String& value) const;
    [[nodiscard]] bool SetValue(ara::core::StringView key, ara::core::String value) const;
    // kKeyNotFound when the key is not cached.
    [[nodiscard]] ara::core::Result<void> RemoveKey(ara::core::StringView key);
    [[nodiscard]] ara::core::Result<void> RemoveAllKeys();
    // Every cached key, in ascending byte order.
    [[nodiscard]] ara::core::Result<std::vector<ara::core::String>> GetAllKeys() const;
    // Writes every cached entry and deletes the removed keys, all in one
    // transaction. kStorageFailure when the database is not connected or any
    // statement fails; the database then keeps its previous state and the
    // cache and the removals stay for another try.
    [[nodiscard]] ara::core::Result<void> SyncToStorage() const;
    // Drops every unsynced change and reloads the cache; kStorageFailure when
    // the database is not connected or cannot be read.
    [[nodiscard]] ara::core::Result<void> DiscardPendingChanges() const;

private:
    std::unique_ptr<internal::KeyValueStorageImpl> mImpl;
    std::string mSpecifier;
};

// The process-wide registry of key-value storages: a shared owner of a raw
// block of blockSize bytes for the specifier and whether it is new. The caller
// constructs the PerStorage in a new block and destroys it before the block
// is released. An entry whose storage is gone is replaced by a new block.
// Hands out an empty owner when the database path cannot be formed or its
// folder cannot be made.
std::pair<std::shared_ptr<void>, bool> _OpenKeyValueStorage(const ara::core::InstanceSpecifier& specifier,
                                                            std::size_t blockSize);

// Deletes every row of a storage that is not open in this process:
// kStorageBusy while it is open through the registry, kStorageFailure when
// its database does not exist or cannot be cleared. The file and table stay.
[[nodiscard]] ara::core::Result<void> ResetKeyValueStorage(const ara::core::InstanceSpecifier& specifier);

// Always succeeds: there is nothing to recover beyond what SQLite does itself.
[[nodiscard]] ara::core::Result<void> RecoverKeyValueStorage(const ara::core::InstanceSpecifier& specifier);

}  // namespace ara::per
