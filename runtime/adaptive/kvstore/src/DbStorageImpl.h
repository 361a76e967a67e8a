#pragma once
// The file storage's implementation: rows of FILE_STORAGE, and temporary
// copies of them in a private folder of this storage.

#include <ara/core/result.h>
#include <ara/per/read_accessor.h>
#include <ara/per/read_write_accessor.h>

#include "StorageImpl.h"

namespace ara::per::internal {

class DbStorageImpl final : public StorageImpl {
public:
    using StorageImpl::StorageImpl;
    // Removes every copy and the private folder, then disconnects.
    ~DbStorageImpl() override;

    bool OpenDatabase() override;
    void CloseDatabase() override;
    void incrementFileRefCount(const std::string& path) override;
    void decrementFileRefCount(const std::string& path) override;
    ara::core::Result<void> DeleteFile(ara::core::StringView name) override;
    ara::core::Result<bool> FileExists(ara::core::StringView name) override;
    VoidResult SyncFileToStorage(const std::string& path) override;
    ara::core::Result<std::unique_ptr<ReadAccessor>> OpenFileReadOnly(ara::core::StringView name,
                                                                      StorageImpl& storage) override;
    ara::core::Result<std::unique_ptr<ReadWriteAccessor>> OpenFileWithMode(ara::core::StringView name, fileMode mode,
                                                                           StorageImpl& storage) override;
    ara::core::Result<std::vector<ara::core::String>> GetAllFileNames() override;
    VoidResult Initialize() override;
    void CreateTable() override;

private:
    // The copy's path of a file name, making the private folder on first use.
    ara::core::Result<std::string> copyPath(const std::string& name);
    // The stored content of an existing file into its copy, unless the copy
    // is already this storage's working state of the file.
    VoidResult loadCopy(const std::string& name, const std::string& path);
    bool isBusy(const std::string& name) const;

    std::string mTempFolder;
};

}  // namespace ara::per::internal
