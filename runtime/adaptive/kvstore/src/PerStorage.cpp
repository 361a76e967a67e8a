/*
 * Gives callers the key-value storage as a thin class over KeyValueStorageImpl, with functions
 * that open and reset storages by instance specifier. Opening goes through the process-wide
 * registry, which shares one block per specifier. A PerStorage constructed directly bypasses the
 * registry, and Initialize must succeed before it sees stored data.
 */
#include <iostream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include <ara/per/internal/database_path.h>
#include <ara/per/key_value_storage.h>
#include <fl/i18n/utf.h>

#include "Registry.h"
#include "StorageImpl.h"

namespace ara::per {

using internal::perError;
using internal::toString;

// Throws when no database path can be formed from the specifier. No database is opened yet.
PerStorage::PerStorage(const ara::core::InstanceSpecifier& specifier)
    : mImpl(std::make_unique<internal::KeyValueStorageImpl>(internal::getDataBasePath(specifier))),
      mSpecifier(toString(specifier.ToString())) {}

// The specifier is copied, so the moved-from object can still pass it to the registry when
// destroyed, where a live entry is left alone. Its other methods need mImpl and must not be
// called.
PerStorage::PerStorage(PerStorage&& other) noexcept : mImpl(std::move(other.mImpl)), mSpecifier(other.mSpecifier) {}

PerStorage& PerStorage::operator=(PerStorage&& other) noexcept {
    if (this != &other) {
        // Closes the old database before the other one is taken over; its unsynced changes are
        // lost.
        mImpl.reset();
        mImpl = std::move(other.mImpl);
        mSpecifier = other.mSpecifier;
    }
    return *this;
}

PerStorage::~PerStorage() {
    internal::keyValueRegistry().forgetIfGone(mSpecifier);
    mImpl.reset();
}

ara::core::Result<void> PerStorage::Initialize() { return mImpl->Initialize(); }

// A missing key is reported as the error kKeyNotFound, not as the value false.
ara::core::Result<bool> PerStorage::HasKey(ara::core::StringView key) const {
    if (!mImpl->HasKey(key)) return perError(PerErrc::kKeyNotFound);
    return true;
}

bool PerStorage::GetValue(ara::core::StringView key, ara::core::String& value) const {
    return mImpl->GetValue(key, value);
}

bool PerStorage::SetValue(ara::core::StringView key, ara::core::String value) const {
    return mImpl->SetValue(key, std::move(value));
}

ara::core::Result<void> PerStorage::RemoveKey(ara::core::StringView key) { return mImpl->RemoveKey(key); }

ara::core::Result<void> PerStorage::RemoveAllKeys() { return mImpl->RemoveAllKeys(); }

ara::core::Result<std::vector<ara::core::String>> PerStorage::GetAllKeys() const {
    std::vector<ara::core::String> keys;
    mImpl->GetAllKeys(keys);
    return keys;
}

ara::core::Result<void> PerStorage::SyncToStorage() const { return mImpl->SyncToStorage(); }

ara::core::Result<void> PerStorage::DiscardPendingChanges() const { return mImpl->DiscardPendingChanges(); }

// Hands out memory, not a storage: when the second value is true no object is in the block yet,
// and BlockDeleter merely frees it until its destroy is set.
std::pair<std::shared_ptr<void>, bool> _OpenKeyValueStorage(const ara::core::InstanceSpecifier& specifier,
                                                            std::size_t blockSize) {
    return internal::keyValueRegistry().lookUp(specifier, blockSize);
}

// Works on the database file directly. An open storage is refused because its cache would still
// hold the deleted entries and write them back at its next sync.
ara::core::Result<void> ResetKeyValueStorage(const ara::core::InstanceSpecifier& specifier) {
    if (internal::keyValueRegistry().isOpen(toString(specifier.ToString()))) return perError(PerErrc::kStorageBusy);
    try {
        const std::string path = internal::getDataBasePath(specifier);
        // A storage that was never created counts as a failure, not as already empty.
        if (!boost::filesystem::exists(path)) return perError(PerErrc::kStorageFailure);
        sqldb::SqlDatabaseInterface db;
        db.connect(fl::i18n::utf8_to_ustring(path), false, 0);
        db.executeStatement("DELETE FROM DEFAULTKEYVALUETABLE", false);
    } catch (const foundation::core::except::IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    } catch (const std::exception& e) {
        std::cerr << "reset: " << e.what() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    return {};
}

ara::core::Result<void> RecoverKeyValueStorage(const ara::core::InstanceSpecifier&) { return {}; }

}  // namespace ara::per
