#pragma once
// File storage of an adaptive application: named files of arbitrary bytes as
// rows of the table FILE_STORAGE, in the database the key-value storage of the
// same instance specifier uses. Opening a file hands out an accessor over a
// temporary copy in a private folder of the storage (mode 0700, below the
// system temp folder, removed with the storage); fsync writes the copy back.
//
//   auto opened = ara::per::OpenFileStorage(ara::core::InstanceSpecifier("App/files"));
//   if (opened) {
//       auto file = opened.Value()->OpenFileWriteOnly("notes");
//       if (file) { *file.Value() << "hello" << ara::per::endl; (void)file.Value()->fsync(); }
//   }
//
// One file storage and its accessors are for one thread at a time.

#include <memory>
#include <string>
#include <vector>

#include <ara/core/instance_specifier.h>
#include <ara/core/result.h>
#include <ara/core/string.h>
#include <ara/core/string_view.h>
#include <ara/per/per_error_domain.h>
#include <ara/per/read_accessor.h>
#include <ara/per/read_write_accessor.h>

namespace ara::per {

namespace internal {
class DbStorageImpl;
}

template <typename T>
using UniqueHandle = std::unique_ptr<T>;

class FileStorage;

// The open file storage of the specifier in this process, made and opened on
// first use and again after every handle to it went. kStorageFailure when
// the database path cannot be formed or the database cannot be opened.
[[nodiscard]] ara::core::Result<std::shared_ptr<FileStorage>> OpenFileStorage(
    const ara::core::InstanceSpecifier& specifier);

class FileStorage {
public:
    // Not registered and never opened: every operation of a storage made this
    // way fails with kStorageFailure. Throws std::runtime_error when the
    // database path cannot be formed.
    explicit FileStorage(const ara::core::InstanceSpecifier& specifier);
    FileStorage(FileStorage&& other) noexcept;
    FileStorage& operator=(FileStorage&& other) noexcept;
    // Removes the temporary copies and their folder.
    ~FileStorage();

    // File names are single path components: an empty name, ".", "..", or a
    // name holding "/" or a zero byte gives kFileNotFound. A stored file that
    // is missing gives kFileNotFound too.
    [[nodiscard]] ara::core::Result<UniqueHandle<ReadAccessor>> OpenFileReadOnly(ara::core::StringView fileName);
    // A missing file starts empty and is stored by its first fsync.
    [[nodiscard]] ara::core::Result<UniqueHandle<ReadWriteAccessor>> OpenFileReadWrite(ara::core::StringView fileName);
    // Starts on an emptied copy.
    [[nodiscard]] ara::core::Result<UniqueHandle<ReadWriteAccessor>> OpenFileWriteOnly(ara::core::StringView fileName);
    [[nodiscard]] ara::core::Result<bool> FileExists(ara::core::StringView fileName) const;
    // In the order the database returns them.
    [[nodiscard]] ara::core::Result<std::vector<ara::core::String>> GetAllFileNames() const;
    // kFileNotFound for a file not stored, kStorageBusy while an accessor of
    // it is open.
    [[nodiscard]] ara::core::Result<void> DeleteFile(ara::core::StringView fileName);

private:
    friend ara::core::Result<std::shared_ptr<FileStorage>> OpenFileStorage(const ara::core::InstanceSpecifier&);

    std::unique_ptr<internal::DbStorageImpl> mImpl;
    std::string mSpecifier;
};

}  // namespace ara::per
