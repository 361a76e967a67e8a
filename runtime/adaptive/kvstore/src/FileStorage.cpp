/*
 * Forwards file operations to a DbStorageImpl and shares one storage per instance specifier within
 * the process. OpenFileStorage asks the file registry for the specifier's block; in a new block it
 * constructs the object, sets the block's destroy function and then initializes the database,
 * while later openers get the live object. The storage ends with the last shared pointer to its
 * block. A moved-from object has no mImpl, so it may only be assigned to or destroyed.
 */
#include <new>

#include <ara/per/file_storage.h>
#include <ara/per/internal/database_path.h>

#include "DbStorageImpl.h"
#include "Registry.h"

namespace ara::per {

using internal::perError;
using internal::toString;

FileStorage::FileStorage(const ara::core::InstanceSpecifier& specifier)
    : mImpl(std::make_unique<internal::DbStorageImpl>(internal::getDataBasePath(specifier))),
      mSpecifier(toString(specifier.ToString())) {}

FileStorage::FileStorage(FileStorage&& other) noexcept : mImpl(std::move(other.mImpl)), mSpecifier(other.mSpecifier) {}

FileStorage& FileStorage::operator=(FileStorage&& other) noexcept {
    if (this != &other) {
        mImpl.reset();
        mImpl = std::move(other.mImpl);
        mSpecifier = other.mSpecifier;
    }
    return *this;
}

FileStorage::~FileStorage() {
    // When the last owner lets go of the block its weak reference has already expired, so the
    // entry is erased; an entry renewed meanwhile by another opener is live and stays.
    internal::fileRegistry().forgetIfGone(mSpecifier);
    mImpl.reset();
}

ara::core::Result<UniqueHandle<ReadAccessor>> FileStorage::OpenFileReadOnly(ara::core::StringView fileName) {
    return mImpl->OpenFileReadOnly(fileName, *mImpl);
}

ara::core::Result<UniqueHandle<ReadWriteAccessor>> FileStorage::OpenFileReadWrite(ara::core::StringView fileName) {
    return mImpl->OpenFileWithMode(fileName, fileMode::ReadWrite, *mImpl);
}

ara::core::Result<UniqueHandle<ReadWriteAccessor>> FileStorage::OpenFileWriteOnly(ara::core::StringView fileName) {
    return mImpl->OpenFileWithMode(fileName, fileMode::WriteOnly, *mImpl);
}

ara::core::Result<bool> FileStorage::FileExists(ara::core::StringView fileName) const {
    return mImpl->FileExists(fileName);
}

ara::core::Result<std::vector<ara::core::String>> FileStorage::GetAllFileNames() const {
    return mImpl->GetAllFileNames();
}

ara::core::Result<void> FileStorage::DeleteFile(ara::core::StringView fileName) { return mImpl->DeleteFile(fileName); }

ara::core::Result<std::shared_ptr<FileStorage>> OpenFileStorage(const ara::core::InstanceSpecifier& specifier) {
    auto construct = [&specifier](std::shared_ptr<void>& block) {
        FileStorage* storage = nullptr;
        try {
            storage = new (block.get()) FileStorage(specifier);
        } catch (const std::exception&) {
            return false;  // no database path: nothing was constructed
        }
        // Set after the constructor has succeeded and before Initialize: a failed construction
        // must only free the memory, while a failed Initialize must also run the destructor.
        std::get_deleter<internal::BlockDeleter>(block)->destroy = [](void* p) {
            static_cast<FileStorage*>(p)->~FileStorage();
        };
        return storage->mImpl->Initialize().HasValue();
    };
    auto [block, isNew] = internal::fileRegistry().lookUp(specifier, sizeof(FileStorage), construct);
    (void)isNew;
    if (!block) return perError(PerErrc::kStorageFailure);
    auto* storage = static_cast<FileStorage*>(block.get());
    // The aliasing constructor makes the typed pointer share the block's count, so BlockDeleter
    // still runs exactly once, with the last owner.
    return std::shared_ptr<FileStorage>(block, storage);
}

}  // namespace ara::per
