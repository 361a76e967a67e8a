/*
 * Supplies what both storage kinds share: refusing defaults for operations a kind does not
 * override, and the opening of the database file. openDatabaseFile makes the folder, tries to
 * create the database, and connects instead when it already exists. Database and standard
 * exceptions end there, so callers learn the outcome from the returned connection state.
 */
#include "StorageImpl.h"

#include <iostream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include <fl/i18n/utf.h>

namespace ara::per::internal {

namespace {
// The message ID by which openDatabaseFile tells an existing database from other failures of
// create.
constexpr const char* kAlreadyExists = "sqldb:ssdb:AlreadyExists";
}

// Operations a storage kind does not offer are never reached through the
// public classes; reached otherwise, they do nothing and fail.
void StorageImpl::incrementFileRefCount(const std::string&) {}
void StorageImpl::decrementFileRefCount(const std::string&) {}
VoidResult StorageImpl::DeleteFile(ara::core::StringView) { return perError(PerErrc::kUndefined); }
ara::core::Result<bool> StorageImpl::FileExists(ara::core::StringView) { return perError(PerErrc::kUndefined); }
VoidResult StorageImpl::SyncFileToStorage(const std::string&) { return perError(PerErrc::kUndefined); }
ara::core::Result<std::unique_ptr<ReadAccessor>> StorageImpl::OpenFileReadOnly(ara::core::StringView, StorageImpl&) {
    return perError(PerErrc::kUndefined);
}
ara::core::Result<std::unique_ptr<ReadWriteAccessor>> StorageImpl::OpenFileWithMode(ara::core::StringView, fileMode,
                                                                                    StorageImpl&) {
    return perError(PerErrc::kUndefined);
}
ara::core::Result<std::vector<ara::core::String>> StorageImpl::GetAllFileNames() {
    return perError(PerErrc::kUndefined);
}
void StorageImpl::GetAllKeys(std::vector<ara::core::String>&) {}
// A bool leaves no room for kUndefined, so here an unsupported operation looks the same as a
// missing key.
bool StorageImpl::HasKey(ara::core::StringView) { return false; }
bool StorageImpl::GetValue(ara::core::StringView, ara::core::String&) { return false; }
bool StorageImpl::SetValue(ara::core::StringView, ara::core::String) { return false; }
VoidResult StorageImpl::RemoveKey(ara::core::StringView) { return perError(PerErrc::kUndefined); }
VoidResult StorageImpl::RemoveAllKeys() { return perError(PerErrc::kUndefined); }
VoidResult StorageImpl::SyncToStorage() { return perError(PerErrc::kUndefined); }
VoidResult StorageImpl::DiscardPendingChanges() { return perError(PerErrc::kUndefined); }

bool StorageImpl::openDatabaseFile(bool quiet) {
    try {
        // Converted first, so that a path that is not UTF-8 fails before any folder is made.
        const fl::ustring path = fl::i18n::utf8_to_ustring(mDbPath);
        const boost::filesystem::path folder = boost::filesystem::path(mDbPath).parent_path();
        if (!boost::filesystem::exists(folder)) boost::filesystem::create_directories(folder);
        try {
            // Creating first makes the refusal itself the test for existence, so nothing can
            // change between a check and its use.
            mDb.create(path, false, 0);
        } catch (const foundation::core::except::IMsgIDException& e) {
            if (!quiet) std::cerr << e.GetID() << std::endl;
            // Any other ID leads to no connection attempt. An exception from connect leaves this
            // handler and is caught by the outer ones.
            if (e.GetID() == kAlreadyExists) mDb.connect(path, false, 0);
        }
    } catch (const foundation::core::except::IMsgIDException& e) {
        if (!quiet) std::cerr << "cannot connect " << mDbPath << ": " << e.GetID() << std::endl;
    } catch (const std::exception& e) {
        // A folder that cannot be made, or a path that is not UTF-8.
        if (!quiet) std::cerr << "cannot open " << mDbPath << ": " << e.what() << std::endl;
    }
    return mDb.isConnected();
}

}  // namespace ara::per::internal
